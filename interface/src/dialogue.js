// The program's own confirmation, drawn in the page: the web view's would be
// titled with the page's address and carry the toolkit's English buttons.
import { element } from "./dom.js";

// Resolves to true when the user accepts. Escape, like "Annuler", declines;
// the focus starts on "Annuler" and goes back where it was.
export function confirmer(question, libelle_accepter) {
  return new Promise((resoudre) => {
    const retour = document.activeElement;
    const titre = element("h2", { class: "dialogue-titre", id: "dialogue-titre", texte: "Zelto" });
    const texte = element("p", { class: "dialogue-texte", id: "dialogue-texte", texte: question });
    const annuler = element("button", { type: "button", class: "action", texte: "Annuler" });
    const accepter = element("button", { type: "button", class: "action action-danger", texte: libelle_accepter });
    const dialogue = element("dialog", { class: "dialogue", "aria-labelledby": titre.id, "aria-describedby": texte.id }, [
      titre,
      texte,
      element("div", { class: "dialogue-actions" }, [annuler, accepter]),
    ]);
    annuler.addEventListener("click", () => dialogue.close("non"));
    accepter.addEventListener("click", () => dialogue.close("oui"));
    dialogue.addEventListener("close", () => {
      dialogue.remove();
      if (retour?.isConnected) retour.focus();
      resoudre(dialogue.returnValue === "oui");
    });
    document.body.append(dialogue);
    dialogue.showModal();
    annuler.focus();
  });
}
