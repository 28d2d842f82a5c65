// The two message areas of the page. An empty text hides the area (style).

import { espaces_francaises } from "./pont.js";

// Writes to each area, counted: a passing message goes only if nothing has
// been written over it meanwhile.
const ecritures = new Map();

function ecrire(id, texte, erreur) {
  const zone = document.getElementById(id);
  if (!zone) return;
  ecritures.set(id, (ecritures.get(id) ?? 0) + 1);
  zone.textContent = texte;
  if (erreur !== undefined) zone.classList.toggle("message-erreur", erreur);
}

export function afficher_message_reglages(texte, erreur = false) {
  ecrire("message-reglages", texte, erreur);
}

// A confirmation that goes after `duree` ms, unless a later message (a
// refusal, a dictation problem, another confirmation) has taken its place.
export function confirmer_reglages(texte, duree) {
  afficher_message_reglages(texte);
  const mienne = ecritures.get("message-reglages");
  setTimeout(() => {
    if (ecritures.get("message-reglages") === mienne) afficher_message_reglages("");
  }, duree);
}

export function afficher_message_modeles(texte, erreur = false) {
  ecrire("message-modeles", texte, erreur);
}

// Text only: the area keeps whatever style the previous message gave it.
export function remplacer_texte_reglages(texte) {
  ecrire("message-reglages", texte, undefined);
}

// An action's failure as "{label} : {text}", unless the text already names
// that failure ("Téléchargement impossible : …" under "Téléchargement"), or
// names another one where the label says "impossible" too: then one label,
// never two in a row.
export function avec_libelle(libelle, texte) {
  if (texte.startsWith(libelle.split(" ")[0])) return texte;
  const raison = /^[^:]+ impossible[ \u00a0]: ([^]*)$/.exec(texte);
  if (raison && libelle.endsWith(" impossible")) return `${libelle}\u00a0: ${raison[1]}`;
  return `${libelle}\u00a0: ${texte}`;
}

// A dictation problem goes to the band under the header, seen without
// scrolling wherever the page stands; the next problem replaces it.
export function afficher_probleme(texte) {
  const bandeau = document.getElementById("probleme");
  if (!bandeau) return;
  bandeau.querySelector(".probleme-texte").textContent = espaces_francaises(texte);
  bandeau.hidden = texte === "";
}

// The area sits under every card, often below the fold: the outcome of an
// action is brought to where the user looks.
export function amener_message_modeles() {
  const zone = document.getElementById("message-modeles");
  if (zone?.textContent) zone.scrollIntoView({ block: "nearest" });
}
