// What is typed in the lists reaches the file without the field losing the
// focus: with the settings' delay, and at once when the program ends or the
// page is hidden.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { charger_page, defauts_reglages, installer_pont, silence_console, vider } from "./page_factice.js";

let pont;
let fichier;

async function demarrer(modifs = {}) {
  vi.resetModules();
  charger_page();
  fichier = { ...defauts_reglages(), ...modifs };
  pont = installer_pont({
    microphones: [],
    lire_reglages: () => structuredClone(fichier),
    reglages_par_defaut: defauts_reglages(),
    chemin_reglages: "/c/reglages.json",
    etat_historique: [],
    ecrire_reglages: ({ reglages }) => {
      fichier = structuredClone(reglages);
      return structuredClone(fichier);
    },
    appliquer_raccourci: null,
  });
  const section = await import("../src/reglages.js");
  await section.initialiser_reglages();
}

// Keys as a person types them: the field has the focus, each key is an input.
function taper(champ, texte) {
  champ.focus();
  for (const c of texte) {
    champ.value += c;
    champ.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

const regle = { from: "stp", to: "s’il te plaît", case_sensitive: false };
const champs_regle = () => document.querySelector("#substitutions .substitution").querySelectorAll("input");

const SAISIES = [
  ["la fin du vocabulaire", () => document.getElementById("vocabulaire-liste"), "\nQuimper", (f) => f.vocabulary, ["Brest", "Quimper"]],
  ["« ce que je dis » d’une règle", () => champs_regle()[0], "svp", (f) => f.substitutions, [{ ...regle, from: "stpsvp" }]],
  ["« ce qui est écrit » d’une règle", () => champs_regle()[1], " !", (f) => f.substitutions, [{ ...regle, to: "s’il te plaît !" }]],
];

beforeEach(() => {
  silence_console();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("saisie dans les listes", () => {
  test.each(SAISIES)("%s : enregistré 400 ms après la dernière touche, le focus gardé", async (_, champ, texte, lu, attendu) => {
    await demarrer({ vocabulary: ["Brest"], substitutions: [regle] });
    const ecritures = pont.arguments_de("ecrire_reglages").length;
    taper(champ(), texte);
    await vi.advanceTimersByTimeAsync(399);
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(ecritures);
    await vi.advanceTimersByTimeAsync(1);
    await vider();
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(ecritures + 1);
    expect(lu(fichier)).toEqual(attendu);
    expect(document.activeElement).toBe(champ());
  });

  test.each(SAISIES)("%s : __zelto_avant_fin écrit sans attendre et se résout une fois le fichier écrit", async (_, champ, texte, lu, attendu) => {
    await demarrer({ vocabulary: ["Brest"], substitutions: [regle] });
    let liberer = null;
    pont.reponses.ecrire_reglages = ({ reglages }) =>
      new Promise((resoudre) => {
        liberer = () => resoudre((fichier = structuredClone(reglages)));
      });
    taper(champ(), texte);
    let fini = false;
    window.__zelto_avant_fin().then(() => (fini = true));
    await vider();
    expect(liberer).not.toBeNull();
    expect(fini).toBe(false);
    liberer();
    await vider();
    expect(fini).toBe(true);
    expect(lu(fichier)).toEqual(attendu);
  });

  test("une page cachée écrit à l’instant ce qui attendait", async () => {
    await demarrer({ vocabulary: ["Brest"] });
    taper(document.getElementById("vocabulaire-liste"), "\nMorlaix");
    const cachee = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    cachee.mockRestore();
    await vider();
    expect(fichier.vocabulary).toEqual(["Brest", "Morlaix"]);
    // Nothing left for the timer: the delay that follows writes nothing more.
    const ecritures = pont.arguments_de("ecrire_reglages").length;
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(ecritures);
  });

  test("sans rien en attente, __zelto_avant_fin n’écrit rien", async () => {
    await demarrer({ vocabulary: ["Brest"] });
    const appels = pont.appels.length;
    await window.__zelto_avant_fin();
    expect(pont.appels).toHaveLength(appels);
  });
});
