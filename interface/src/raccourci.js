// The shortcut as the page checks it before saving: modifiers, then one key.
// Which key names exist is the native side's to say; what is checked here is
// the shape, so that a shortcut still being typed is never saved.

// The modifier words the native side takes, in ASCII lower case.
const MODIFICATEURS = new Set([
  "ctrl",
  "control",
  "commandorcontrol",
  "cmdorctrl",
  "alt",
  "option",
  "maj",
  "shift",
  "cmd",
  "win",
  "meta",
  "super",
  "command",
]);

const est_modificateur = (mot) => MODIFICATEURS.has(mot.replace(/[A-Z]/g, (c) => c.toLowerCase()));

// What is wrong with the shortcut text, in a sentence, or null when its shape
// is whole. Empty pieces ("Ctrl++A") are dropped, as the native side does.
export function defaut_raccourci(texte) {
  const mots = String(texte)
    .split("+")
    .map((mot) => mot.trim())
    .filter((mot) => mot !== "");
  if (mots.length === 0) return "Le raccourci est vide.";
  const touche = mots.at(-1);
  if (est_modificateur(touche)) return `Il manque la touche après «\u00a0${mots.join("+")}\u00a0».`;
  const intrus = mots.slice(0, -1).find((mot) => !est_modificateur(mot));
  if (intrus !== undefined) {
    return `«\u00a0${intrus}\u00a0» ne peut pas précéder «\u00a0${touche}\u00a0»\u00a0: avant la touche, seuls Ctrl, Alt, Maj et Super sont possibles.`;
  }
  return null;
}
