// Substitution rules editor. Each change saves the whole list; the rows are
// then brought in line with the saved record in place, so the field being
// typed in is never replaced and keeps its focus, caret and text.
import { element, creer_bouton } from "./dom.js";

export function editeur_substitutions(lire, ecrire, noter) {
  const conteneur = document.getElementById("substitutions");
  const lignes = [];
  let ajouter;

  async function enregistrer(liste) {
    const enregistrement = ecrire(liste);
    // Shown at once: the next keys go to a row that is already there.
    accorder();
    await enregistrement;
    accorder();
  }

  function avec_changement(ligne, changement) {
    const index = lignes.indexOf(ligne);
    if (index < 0) return null;
    const liste = [...lire()];
    liste[index] = { ...liste[index], ...changement };
    return liste;
  }

  function modifier(ligne, changement) {
    const liste = avec_changement(ligne, changement);
    return liste ? enregistrer(liste) : undefined;
  }

  // A keystroke: the row already shows it, the save follows with the delay.
  function saisir(ligne, changement) {
    const liste = avec_changement(ligne, changement);
    if (liste) noter(liste);
  }

  function retirer(ligne) {
    const index = lignes.indexOf(ligne);
    if (index < 0) return undefined;
    return enregistrer(lire().filter((_, i) => i !== index));
  }

  function creer_ligne() {
    const recherche = element("input", { type: "text", placeholder: "ce que je dis" });
    const remplacement = element("input", { type: "text", placeholder: "ce qui est écrit" });
    const casse = element("input", { type: "checkbox", class: "interrupteur" });
    const etiquette = element("label", { title: "La casse compte", texte: "Aa" });
    const ligne = element("div", { class: "substitution" });
    const bouton = creer_bouton("Retirer", () => retirer(ligne));
    recherche.addEventListener("input", () => saisir(ligne, { from: recherche.value }));
    remplacement.addEventListener("input", () => saisir(ligne, { to: remplacement.value }));
    recherche.addEventListener("change", () => modifier(ligne, { from: recherche.value }));
    remplacement.addEventListener("change", () => modifier(ligne, { to: remplacement.value }));
    casse.addEventListener("change", () => modifier(ligne, { case_sensitive: casse.checked }));
    ligne.append(
      recherche,
      element("span", { class: "substitution-fleche", "aria-hidden": "true", texte: "→" }),
      remplacement,
      casse,
      etiquette,
      bouton,
    );
    return ligne;
  }

  // A field keeps what is being typed in it; every other control shows the rule.
  function remplir(ligne, regle, index) {
    const [recherche, remplacement, casse] = ligne.querySelectorAll("input");
    const n = index + 1;
    for (const [champ, texte] of [
      [recherche, regle.from],
      [remplacement, regle.to],
    ]) {
      if (champ !== document.activeElement && champ.value !== texte) champ.value = texte;
    }
    recherche.setAttribute("aria-label", `Texte recherché, règle ${n}`);
    remplacement.setAttribute("aria-label", `Texte de remplacement, règle ${n}`);
    casse.checked = Boolean(regle.case_sensitive);
    casse.id = `casse-${index}`;
    // Named after its rule: every switch of the list reads "Aa" on screen.
    casse.setAttribute("aria-label", `La casse compte, règle ${n}`);
    ligne.querySelector("label").htmlFor = casse.id;
    ligne.querySelector("button").setAttribute("aria-label", `Retirer la règle ${n}`);
  }

  // Rows follow the list by position: new rules get rows at the end, rows
  // beyond the list go. A removed row that held the focus hands it to its
  // neighbour, or to the add button.
  function accorder() {
    const liste = lire();
    const focus_perdu = lignes.slice(liste.length).some((ligne) => ligne.contains(document.activeElement));
    for (const ligne of lignes.splice(liste.length)) ligne.remove();
    while (lignes.length < liste.length) {
      const ligne = creer_ligne();
      ajouter.before(ligne);
      lignes.push(ligne);
    }
    liste.forEach((regle, index) => remplir(lignes[index], regle, index));
    if (focus_perdu) (lignes.at(-1)?.querySelector("button") ?? ajouter).focus();
  }

  ajouter = creer_bouton("Ajouter une substitution", () => {
    const enregistrement = enregistrer([...lire(), { from: "", to: "", case_sensitive: false }]);
    lignes.at(-1)?.querySelector("input").focus();
    return enregistrement;
  });

  conteneur.replaceChildren(
    element("fieldset", { class: "groupe" }, [
      element("legend", { texte: "Substitutions" }),
      element("p", {
        class: "reglage-aide",
        texte: "Remplacements appliqués automatiquement au texte dicté\u00a0: abréviations, corrections, termes techniques. La casse est ignorée sauf si vous cochez la case.",
      }),
      ajouter,
    ]),
  );
  accorder();
}
