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

// In a radio group an arrow key both moves and selects, and here a selection
// starts a job (a download, an installation): arrows only move the focus, and
// Space or Enter chooses.
export function parcourir_sans_choisir(groupe) {
  const pas = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
  groupe.addEventListener("keydown", (evenement) => {
    const radio = evenement.target;
    if (radio.type !== "radio" || evenement.altKey || evenement.ctrlKey || evenement.metaKey) return;
    if (evenement.key === "Enter") {
      evenement.preventDefault();
      if (!radio.checked) radio.click();
      return;
    }
    if (!(evenement.key in pas)) return;
    evenement.preventDefault();
    const radios = [...groupe.querySelectorAll("input[type=radio]")].filter((r) => r.name === radio.name && !r.disabled);
    radios[(radios.indexOf(radio) + pas[evenement.key] + radios.length) % radios.length]?.focus();
  });
}
