// Element building for the sections. Every text goes in as text, never as
// markup: names, messages and dictations come from files and the network.

// Attributes: a string or number is written as is, true as an empty
// attribute, false/null/undefined leave it out. `texte` is the text content.
export function element(balise, attributs = {}, enfants = []) {
  const noeud = document.createElement(balise);
  for (const [nom, valeur] of Object.entries(attributs)) {
    if (nom === "texte") noeud.textContent = valeur;
    else if (valeur === true) noeud.setAttribute(nom, "");
    else if (valeur !== false && valeur !== null && valeur !== undefined) noeud.setAttribute(nom, String(valeur));
  }
  noeud.append(...enfants);
  return noeud;
}

export function creer_bouton(texte, action, { principal = false, ...attributs } = {}) {
  const bouton = element("button", {
    type: "button",
    class: principal ? "action action-principale" : "action",
    texte,
    ...attributs,
  });
  bouton.addEventListener("click", action);
  return bouton;
}
