// Numbers of the settings as French users type and read them: a comma or a
// point before the decimals, a hyphen or U+2212 as the minus sign, spaces
// between groups of digits. Shown with a comma.

const FORME = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;

// The number a field's text stands for: 0 for an empty field, undefined for a
// text that is no number (a "-" or "0,5,1" on the way to one included).
export function lire_nombre(texte) {
  const net = String(texte)
    .replace(/[\s\u00a0\u202f]/g, "")
    .replace(/\u2212/g, "-")
    .replace(",", ".");
  if (net === "") return 0;
  if (!FORME.test(net)) return undefined;
  return Number(net);
}

// Without Intl: its first use loads the locale data, tens of milliseconds
// that the page's start would wait for.
export function ecrire_nombre(nombre) {
  if (typeof nombre !== "number" || !Number.isFinite(nombre)) return String(nombre ?? "");
  let texte = String(nombre);
  if (texte.includes("e")) texte = nombre.toFixed(20).replace(/\.?0+$/, "");
  return texte.replace(".", ",");
}

// A field whose step is whole holds an unsigned 32-bit integer on the native
// side, which refuses a fraction or a negative number outright.
export function est_entier(champ) {
  return Number.isInteger(champ.pas ?? 1);
}

// The value within the field's bounds, whole for a whole field; what is no
// number at all becomes the lower bound.
export function borner(champ, nombre) {
  let n = typeof nombre === "number" && !Number.isNaN(nombre) ? nombre : champ.min;
  if (est_entier(champ)) n = Math.round(n);
  return Math.min(Math.max(n, champ.min), champ.max);
}

// One step up or down from `nombre`, kept to the step's decimals so that
// 0.05 + 0.1 reads 0.15.
export function pas_suivant(champ, nombre, sens) {
  const pas = champ.pas ?? 1;
  const decimales = (String(pas).split(".")[1] ?? "").length;
  return borner(champ, Number((nombre + sens * pas).toFixed(decimales)));
}

// A whole number as French prints it: groups of three digits parted by a
// narrow no-break space, so "5 512" never breaks across two lines.
export function entier_lisible(nombre) {
  return String(Math.round(nombre)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
}
