import { defineConfig } from "vite";

// Output names of the fonts: the family and face, then the content hash.
const NOMS_POLICES = {
  "fraunces-latin-standard-normal.woff2": "Fraunces-Variable",
  "ibm-plex-sans-latin-wght-normal.woff2": "IBMPlexSans-Variable",
  "ibm-plex-mono-latin-400-normal.woff2": "IBMPlexMono-Regular",
  "ibm-plex-mono-latin-500-normal.woff2": "IBMPlexMono-Medium",
};

// The build output is compiled into the program as it is: one page, one
// module script, one style sheet and the four font files, nothing inlined
// (the page's policy allows no inline script and data: only for images).
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        assetFileNames: (asset) => {
          const nom = NOMS_POLICES[asset.name];
          return nom ? `assets/${nom}-[hash][extname]` : "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.js"],
  },
});
