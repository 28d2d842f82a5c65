import { defineConfig } from "vite";

// Output names of the fonts: the family and face, then the content hash.
const NOMS_POLICES = {
  "fraunces-latin-standard-normal.woff2": "Fraunces-Variable",
  "ibm-plex-sans-latin-wght-normal.woff2": "IBMPlexSans-Variable",
  "ibm-plex-mono-latin-400-normal.woff2": "IBMPlexMono-Regular",
  "ibm-plex-mono-latin-500-normal.woff2": "IBMPlexMono-Medium",
};

// The fonts are asked for while the page is parsed: they are in before the
// page's first layout, which then lays the text out once, in its own faces,
// instead of laying it out with fallback faces and again when they arrive.
function precharger_polices() {
  return {
    name: "precharger-polices",
    enforce: "post",
    transformIndexHtml(_html, { bundle }) {
      if (!bundle) return [];
      return Object.keys(bundle)
        .filter((nom) => nom.endsWith(".woff2"))
        .sort()
        .map((nom) => ({
          tag: "link",
          // Fonts are fetched in CORS mode: the preload must be too, or it is not reused.
          attrs: { rel: "preload", href: `/${nom}`, as: "font", type: "font/woff2", crossorigin: true },
          injectTo: "head",
        }));
    },
  };
}

// The build output is compiled into the program as it is: one page, one
// module script, one style sheet and the four font files, nothing inlined
// (the page's policy allows no inline script and data: only for images).
export default defineConfig({
  base: "/",
  plugins: [precharger_polices()],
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
