// The two message areas of the page. An empty text hides the area (style).

function ecrire(id, texte, erreur) {
  const zone = document.getElementById(id);
  if (!zone) return;
  zone.textContent = texte;
  if (erreur !== undefined) zone.classList.toggle("message-erreur", erreur);
}

export function afficher_message_reglages(texte, erreur = false) {
  ecrire("message-reglages", texte, erreur);
}

export function afficher_message_modeles(texte, erreur = false) {
  ecrire("message-modeles", texte, erreur);
}

// Text only: the area keeps whatever style the previous message gave it.
export function remplacer_texte_reglages(texte) {
  ecrire("message-reglages", texte, undefined);
}

// The area sits under every card, often below the fold: the outcome of an
// action is brought to where the user looks.
export function amener_message_modeles() {
  const zone = document.getElementById("message-modeles");
  if (zone?.textContent) zone.scrollIntoView({ block: "nearest" });
}
