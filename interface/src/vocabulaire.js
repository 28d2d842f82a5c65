// Vocabulary editor: terms given to the engine before it transcribes.
import { element } from "./dom.js";
import { entier_lisible } from "./nombres.js";

export const BUDGET_VOCABULAIRE = 600;

export function analyser_termes(texte) {
  return texte
    .split("\n")
    .map((terme) => terme.trim())
    .filter((terme) => terme !== "");
}

// Counts only the terms typed here; the prompt also draws on the substitutions.
export function texte_compteur(termes) {
  if (termes.length === 0) return "Aucun terme saisi. Vos substitutions peuvent quand même en fournir.";
  const n = termes.length;
  const m = termes.join(", ").length;
  const pluriel = n > 1 ? "s" : "";
  const depassement = m > BUDGET_VOCABULAIRE ? " Les termes au-delà seront ignorés." : "";
  return `${n} terme${pluriel} saisi${pluriel}, ${entier_lisible(m)} caractères sur les ${BUDGET_VOCABULAIRE} du budget.${depassement}`;
}

export function editeur_vocabulaire(lire, ecrire, noter) {
  const zone = element("textarea", {
    id: "vocabulaire-liste",
    rows: 6,
    spellcheck: "false",
    "aria-label": "Vocabulaire, un terme par ligne",
    placeholder: "Le Guennec\nDoliprane\nPlougastel-Daoulas",
  });
  const compteur = element("p", { class: "reglage-aide" });
  const termes_lus = lire();
  zone.value = termes_lus.join("\n");
  compteur.textContent = texte_compteur(termes_lus);

  zone.addEventListener("input", () => {
    const termes = analyser_termes(zone.value);
    compteur.textContent = texte_compteur(termes);
    noter(termes);
  });
  zone.addEventListener("change", async () => {
    const termes = analyser_termes(zone.value);
    compteur.textContent = texte_compteur(termes);
    await ecrire(termes);
    // Back in the area for more typing meanwhile: what is typed stays.
    if (zone !== document.activeElement) zone.value = termes.join("\n");
  });

  document.getElementById("vocabulaire").replaceChildren(
    element("fieldset", { class: "groupe" }, [
      element("legend", { texte: "Vocabulaire" }),
      element("p", {
        class: "reglage-aide",
        texte: "Un terme par ligne\u00a0: noms propres, termes de votre métier, acronymes. Ils sont donnés à la reconnaissance vocale avant qu’elle transcrive, pour qu’elle les écrive correctement du premier coup. Rien n’est remplacé après coup, donc un terme d’ici ne peut pas corriger de travers.",
      }),
      element("p", {
        class: "reglage-aide",
        texte: "Vos substitutions y contribuent aussi\u00a0: quand leur remplacement ressemble à un terme (un nom, un acronyme), il est ajouté à cette liste avant la transcription, sans que vous ayez à le ressaisir. Les corrections de tournure, elles, ne le sont pas. Ces termes partagent le budget ci-dessous.",
      }),
      zone,
      compteur,
    ]),
  );
}
