// Substitution rules editor. Each change saves the whole list, then the block
// is drawn again from the saved record.
import { element, creer_bouton } from "./dom.js";

export function editeur_substitutions(lire, ecrire) {
  const conteneur = document.getElementById("substitutions");

  async function enregistrer(liste) {
    await ecrire(liste);
    dessiner();
  }

  function modifier(index, changement) {
    const liste = [...lire()];
    liste[index] = { ...liste[index], ...changement };
    return enregistrer(liste);
  }

  function ligne(regle, index) {
    const n = index + 1;
    const recherche = element("input", { type: "text", value: regle.from, placeholder: "ce que je dis", "aria-label": `Texte recherché, règle ${n}` });
    const remplacement = element("input", { type: "text", value: regle.to, placeholder: "ce qui est écrit", "aria-label": `Texte de remplacement, règle ${n}` });
    const casse = element("input", { type: "checkbox", class: "interrupteur", id: `casse-${index}`, checked: Boolean(regle.case_sensitive) });
    recherche.addEventListener("change", () => modifier(index, { from: recherche.value }));
    remplacement.addEventListener("change", () => modifier(index, { to: remplacement.value }));
    casse.addEventListener("change", () => modifier(index, { case_sensitive: casse.checked }));
    return element("div", { class: "substitution" }, [
      recherche,
      element("span", { class: "substitution-fleche", "aria-hidden": "true", texte: "→" }),
      remplacement,
      casse,
      element("label", { for: casse.id, title: "La casse compte", texte: "Aa" }),
      creer_bouton("Retirer", () => enregistrer(lire().filter((_, i) => i !== index)), { "aria-label": `Retirer la règle ${n}` }),
    ]);
  }

  function dessiner() {
    conteneur.replaceChildren(
      element("fieldset", { class: "groupe" }, [
        element("legend", { texte: "Substitutions" }),
        element("p", {
          class: "reglage-aide",
          texte: "Remplacements appliqués automatiquement au texte dicté : abréviations, corrections, termes techniques. La casse est ignorée sauf si vous cochez la case.",
        }),
        ...lire().map(ligne),
        creer_bouton("Ajouter une substitution", () => enregistrer([...lire(), { from: "", to: "", case_sensitive: false }])),
      ]),
    );
  }

  dessiner();
}
