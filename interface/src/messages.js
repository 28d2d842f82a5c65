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
