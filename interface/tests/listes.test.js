import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { charger_page, defauts_reglages, en_attente, installer_pont, refus, silence_console, vider } from "./page_factice.js";
import { texte_compteur } from "../src/vocabulaire.js";

let pont;
let fichier;
let historique;

const message = () => document.getElementById("message-reglages");

async function demarrer(modifs = {}, reponses = {}) {
  vi.resetModules();
  charger_page();
  fichier = { ...defauts_reglages(), ...modifs };
  pont = installer_pont({
    microphones: [],
    lire_reglages: () => structuredClone(fichier),
    reglages_par_defaut: defauts_reglages(),
    chemin_reglages: "/c/reglages.json",
    etat_historique: () => structuredClone(historique),
    ecrire_reglages: ({ reglages }) => {
      fichier = structuredClone(reglages);
      return structuredClone(fichier);
    },
    appliquer_raccourci: null,
    effacer_historique: () => {
      historique = [];
      return null;
    },
    ...reponses,
  });
  const section = await import("../src/reglages.js");
  await section.initialiser_reglages();
}

function changer(champ, valeur) {
  champ.value = valeur;
  champ.dispatchEvent(new Event("change"));
}

beforeEach(() => {
  historique = [];
  silence_console();
});

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("vocabulaire", () => {
  test.each([
    [[], "Aucun terme saisi. Vos substitutions peuvent quand même en fournir."],
    [["Bretagne"], "1 terme saisi, 8 caractères sur les 600 du budget."],
    [["Bretagne", "Dr Martin"], "2 termes saisis, 19 caractères sur les 600 du budget."],
    [["a".repeat(598), "b"], "2 termes saisis, 601 caractères sur les 600 du budget. Les termes au-delà seront ignorés."],
    [["a".repeat(601)], "1 terme saisi, 601 caractères sur les 600 du budget. Les termes au-delà seront ignorés."],
    [["a".repeat(600)], "1 terme saisi, 600 caractères sur les 600 du budget."],
    [["😀"], "1 terme saisi, 2 caractères sur les 600 du budget."],
    [["a".repeat(5512)], "1 terme saisi, 5\u202f512 caractères sur les 600 du budget. Les termes au-delà seront ignorés."],
  ])("compteur de %j", (termes, texte) => {
    expect(texte_compteur(termes)).toBe(texte);
  });

  test("le bloc, rempli depuis le fichier", async () => {
    await demarrer({ vocabulary: ["Kerlouan", "RGPD"] });
    const bloc = document.querySelector("#vocabulaire > fieldset.groupe");
    expect(bloc.querySelector("legend").className).toBe("");
    expect(bloc.querySelector("legend").textContent).toBe("Vocabulaire");
    const zone = document.getElementById("vocabulaire-liste");
    expect(zone.value).toBe("Kerlouan\nRGPD");
    expect([zone.getAttribute("rows"), zone.getAttribute("spellcheck"), zone.getAttribute("aria-label")]).toEqual([
      "6",
      "false",
      "Vocabulaire, un terme par ligne",
    ]);
    expect(zone.getAttribute("placeholder").split("\n")).toHaveLength(3);
    expect(bloc.lastElementChild.textContent).toBe("2 termes saisis, 14 caractères sur les 600 du budget.");
  });

  test("saisie nettoyée, enregistrée puis remise une par ligne", async () => {
    await demarrer();
    const zone = document.getElementById("vocabulaire-liste");
    const compteur = zone.nextElementSibling;
    zone.value = "  Bretagne  \n\n";
    zone.dispatchEvent(new Event("input"));
    expect(compteur.textContent).toBe("1 terme saisi, 8 caractères sur les 600 du budget.");
    changer(zone, "  Bretagne  \n\nDr Martin");
    await vider();
    expect(fichier.vocabulary).toEqual(["Bretagne", "Dr Martin"]);
    expect(zone.value).toBe("Bretagne\nDr Martin");
    expect(compteur.textContent).toBe("2 termes saisis, 19 caractères sur les 600 du budget.");
    expect(message().textContent).toBe("Réglages enregistrés.");
  });

  test("vider la zone enregistre une liste vide", async () => {
    await demarrer({ vocabulary: ["Bretagne"] });
    const zone = document.getElementById("vocabulaire-liste");
    changer(zone, "  \n");
    await vider();
    expect(fichier.vocabulary).toEqual([]);
    expect(zone.nextElementSibling.textContent).toBe("Aucun terme saisi. Vos substitutions peuvent quand même en fournir.");
  });

  test("ce qui est tapé pendant l’enregistrement reste dans la zone", async () => {
    await demarrer();
    let liberer = null;
    pont.reponses.ecrire_reglages = ({ reglages }) =>
      new Promise((resoudre) => {
        liberer = () => resoudre((fichier = structuredClone(reglages)));
      });
    const zone = document.getElementById("vocabulaire-liste");
    changer(zone, "Bretagne");
    zone.focus();
    zone.value = "Bretagne\nKer";
    await vider();
    liberer();
    await vider();
    expect(fichier.vocabulary).toEqual(["Bretagne"]);
    expect(zone.value).toBe("Bretagne\nKer");
  });
});

describe("substitutions", () => {
  const regles = [
    { from: "stp", to: "s’il te plaît", case_sensitive: false },
    { from: "nb", to: "N.B.", case_sensitive: true },
    { from: "cad", to: "c’est-à-dire", case_sensitive: false },
  ];
  const lignes = () => [...document.querySelectorAll("#substitutions .substitution")];
  const decrire = () =>
    lignes().map((ligne) => {
      const [recherche, remplacement, casse] = ligne.querySelectorAll("input");
      return [recherche.value, remplacement.value, casse.checked, casse.id, recherche.getAttribute("aria-label"), ligne.querySelector("button").getAttribute("aria-label")];
    });

  test("une ligne par règle, numérotée", async () => {
    await demarrer({ substitutions: regles });
    expect(document.querySelector("#substitutions legend").textContent).toBe("Substitutions");
    expect(decrire()).toEqual([
      ["stp", "s’il te plaît", false, "casse-0", "Texte recherché, règle 1", "Retirer la règle 1"],
      ["nb", "N.B.", true, "casse-1", "Texte recherché, règle 2", "Retirer la règle 2"],
      ["cad", "c’est-à-dire", false, "casse-2", "Texte recherché, règle 3", "Retirer la règle 3"],
    ]);
    const ligne = lignes()[0];
    expect([...ligne.children].map((e) => e.tagName)).toEqual(["INPUT", "SPAN", "INPUT", "INPUT", "LABEL", "BUTTON"]);
    expect(ligne.querySelector(".substitution-fleche").textContent).toBe("→");
    expect(ligne.querySelector(".substitution-fleche").getAttribute("aria-hidden")).toBe("true");
    expect(ligne.querySelectorAll("input")[1].getAttribute("aria-label")).toBe("Texte de remplacement, règle 1");
    expect(ligne.querySelectorAll("input")[1].placeholder).toBe("ce qui est écrit");
    expect(ligne.querySelector("label").getAttribute("for")).toBe("casse-0");
    expect(ligne.querySelector("label").title).toBe("La casse compte");
    // Each switch is named after its rule, not "Aa" three times over.
    expect(lignes().map((l) => l.querySelector(".interrupteur").getAttribute("aria-label"))).toEqual([
      "La casse compte, règle 1",
      "La casse compte, règle 2",
      "La casse compte, règle 3",
    ]);
    expect(ligne.querySelector("input.interrupteur")).not.toBeNull();
  });

  test("ajouter, modifier, basculer la casse, retirer la deuxième de trois", async () => {
    await demarrer({ substitutions: regles.slice(0, 2) });
    const ajouter = () => [...document.querySelectorAll("#substitutions button")].find((b) => b.textContent === "Ajouter une substitution");
    ajouter().click();
    await vider();
    expect(fichier.substitutions).toEqual([...regles.slice(0, 2), { from: "", to: "", case_sensitive: false }]);
    expect(lignes()).toHaveLength(3);

    changer(lignes()[2].querySelectorAll("input")[0], "cad");
    await vider();
    changer(lignes()[2].querySelectorAll("input")[1], "c’est-à-dire");
    await vider();
    expect(fichier.substitutions[2]).toEqual({ from: "cad", to: "c’est-à-dire", case_sensitive: false });

    const casse = document.getElementById("casse-2");
    casse.checked = true;
    casse.dispatchEvent(new Event("change"));
    await vider();
    expect(fichier.substitutions[2].case_sensitive).toBe(true);

    lignes()[1].querySelector("button").click();
    await vider();
    expect(fichier.substitutions).toEqual([regles[0], { ...regles[2], case_sensitive: true }]);
    expect(decrire()).toEqual([
      ["stp", "s’il te plaît", false, "casse-0", "Texte recherché, règle 1", "Retirer la règle 1"],
      ["cad", "c’est-à-dire", true, "casse-1", "Texte recherché, règle 2", "Retirer la règle 2"],
    ]);
  });
  // A save whose answer the test gives: the file is written when it is given.
  function enregistrements_tenus() {
    const tenus = [];
    pont.reponses.ecrire_reglages = ({ reglages }) =>
      new Promise((resoudre) => tenus.push(() => resoudre((fichier = structuredClone(reglages)))));
    return async () => {
      for (await vider(); tenus.length > 0; await vider()) tenus.shift()();
    };
  }

  // Tab as a person presses it: the field left commits its text, the next one gets the focus.
  function tabuler(de, vers) {
    de.dispatchEvent(new Event("change"));
    vers.focus();
  }

  test("texte recherché, Tab, remplacement pendant l’enregistrement : le champ reste le même, les deux textes vont au fichier", async () => {
    await demarrer({ substitutions: [regles[0]] });
    const liberer = enregistrements_tenus();
    const [recherche, remplacement] = lignes()[0].querySelectorAll("input");
    recherche.focus();
    recherche.value = "svp";
    tabuler(recherche, remplacement);
    remplacement.value = "s’il vous";
    await liberer();
    expect(fichier.substitutions[0].from).toBe("svp");
    expect(lignes()[0].querySelectorAll("input")[1]).toBe(remplacement);
    expect(document.activeElement).toBe(remplacement);
    remplacement.value = "s’il vous plaît";
    tabuler(remplacement, lignes()[0].querySelector(".interrupteur"));
    await liberer();
    expect(fichier.substitutions).toEqual([{ from: "svp", to: "s’il vous plaît", case_sensitive: false }]);
    expect(recherche.value).toBe("svp");
    expect(remplacement.value).toBe("s’il vous plaît");
  });

  test("« Ajouter une substitution » met le curseur dans la nouvelle ligne avant la réponse", async () => {
    await demarrer({ substitutions: [regles[0]] });
    const liberer = enregistrements_tenus();
    const ajouter = [...document.querySelectorAll("#substitutions button")].find((b) => b.textContent === "Ajouter une substitution");
    ajouter.focus();
    ajouter.click();
    expect(lignes()).toHaveLength(2);
    const [recherche, remplacement] = lignes()[1].querySelectorAll("input");
    expect(document.activeElement).toBe(recherche);
    expect(recherche.getAttribute("aria-label")).toBe("Texte recherché, règle 2");
    recherche.value = "cad";
    tabuler(recherche, remplacement);
    remplacement.value = "c’est-à-dire";
    tabuler(remplacement, ajouter);
    await liberer();
    expect(fichier.substitutions).toEqual([regles[0], { from: "cad", to: "c’est-à-dire", case_sensitive: false }]);
    expect(lignes()).toHaveLength(2);
    expect(lignes()[1].querySelectorAll("input")[0]).toBe(recherche);
  });

  test("retirer la dernière règle passe le focus à la précédente", async () => {
    await demarrer({ substitutions: regles });
    const bouton = lignes()[2].querySelector("button");
    bouton.focus();
    bouton.click();
    await vider();
    expect(lignes()).toHaveLength(2);
    expect(document.activeElement).toBe(lignes()[1].querySelector("button"));
    expect(document.activeElement.getAttribute("aria-label")).toBe("Retirer la règle 2");
  });
});

describe("dictées récentes", () => {
  const entrees = [
    { at: 1_767_000_000, text: "Bonjour à tous." },
    { at: 1_766_990_000, text: "Deuxième <b>dictée</b>" },
  ];
  const bloc = () => document.querySelector("#historique > fieldset");
  const dialogue = () => document.querySelector("dialog");
  const reponse = (libelle) => [...dialogue().querySelectorAll("button")].find((b) => b.textContent === libelle).click();

  test("sans entrée, rien du tout", async () => {
    await demarrer();
    expect(document.getElementById("historique").children).toHaveLength(0);
  });

  test("historique illisible : rien, la section continue", async () => {
    await demarrer({}, { etat_historique: refus("json") });
    expect(document.getElementById("historique").children).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith("etat_historique", "json");
  });

  test("une ligne par entrée, la plus récente d’abord, datée à la française", async () => {
    vi.stubEnv("TZ", "Europe/Paris");
    historique = entrees;
    await demarrer();
    expect(bloc().className).toBe("groupe");
    expect(bloc().querySelector("legend").textContent).toBe("Dictées récentes (2)");
    const articles = [...bloc().querySelectorAll("ul.historique > li")];
    expect(articles.map((li) => li.querySelector(".historique-texte").textContent)).toEqual(["Bonjour à tous.", "Deuxième <b>dictée</b>"]);
    const temps = articles[0].querySelector("time");
    expect(temps.getAttribute("datetime")).toBe("2025-12-29T09:20:00.000Z");
    expect(temps.textContent).toBe("29/12/2025 10:20:00");
    expect(articles[0].querySelector("button").textContent).toBe("Copier");
    expect(bloc().lastElementChild.className).toBe("action action-danger");
    expect(bloc().lastElementChild.textContent).toBe("Effacer l’historique");
  });

  // The page writes dates by hand; the locale data of the full ICU says how
  // French writes them, here and where the clocks change.
  test.each([
    ["Europe/Paris", [0, 1_767_000_000, 1_774_746_000, 1_774_749_599, 1_774_749_600, 1_792_890_000, 951_868_800, 4_102_444_799]],
    ["America/Sao_Paulo", [0, 1_767_000_000, 1_540_695_600, 1_550_372_400]],
    ["Asia/Kolkata", [0, 1_767_000_000, 1_767_025_800]],
    ["UTC", [0, 86_399, 1_767_000_000]],
  ])("dates écrites comme fr-FR les écrit (%s)", async (fuseau, instants) => {
    vi.stubEnv("TZ", fuseau);
    const { date_heure_francaises } = await import("../src/historique.js");
    for (const secondes of instants) {
      const instant = new Date(secondes * 1000);
      expect(date_heure_francaises(instant)).toBe(instant.toLocaleString("fr-FR"));
    }
  });

  test.each([
    ["réussie", () => Promise.resolve(), "Copié.", false],
    ["refusée", () => Promise.reject(new DOMException("Refusé par le navigateur", "NotAllowedError")), "Copie impossible\u00a0: Refusé par le navigateur", true],
  ])("copie %s", async (_cas, ecrire, texte, erreur) => {
    historique = entrees;
    await demarrer();
    const writeText = vi.fn(ecrire);
    vi.spyOn(navigator, "clipboard", "get").mockReturnValue({ writeText });
    bloc().querySelectorAll("li button")[1].click();
    await vider();
    expect(writeText).toHaveBeenCalledWith("Deuxième <b>dictée</b>");
    expect(message().textContent).toBe(texte);
    expect(message().classList.contains("message-erreur")).toBe(erreur);
  });

  test("la confirmation est celle du programme : son titre, la question, Annuler puis Effacer", async () => {
    historique = entrees;
    await demarrer();
    const bouton = bloc().lastElementChild;
    bouton.focus();
    bouton.click();
    const boite = dialogue();
    expect(boite.open).toBe(true);
    expect(document.getElementById(boite.getAttribute("aria-labelledby")).textContent).toBe("Zelto");
    expect(document.getElementById(boite.getAttribute("aria-describedby")).textContent).toBe(
      "Effacer toutes les dictées conservées\u00a0? Cette action est définitive.",
    );
    expect([...boite.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Annuler", "Effacer"]);
    expect(document.activeElement.textContent).toBe("Annuler");
    expect(pont.noms()).not.toContain("effacer_historique");
    reponse("Annuler");
    await vider();
    expect(dialogue()).toBeNull();
    expect(document.activeElement).toBe(bouton);
  });

  test("effacement confirmé : le bloc disparaît", async () => {
    historique = entrees;
    await demarrer();
    bloc().lastElementChild.click();
    reponse("Effacer");
    await vider();
    expect(dialogue()).toBeNull();
    expect(pont.noms().slice(-2)).toEqual(["effacer_historique", "etat_historique"]);
    expect(message().textContent).toBe("Historique effacé.");
    expect(document.getElementById("historique").children).toHaveLength(0);
  });

  test("effacement décliné : rien ne change", async () => {
    historique = entrees;
    await demarrer();
    const bouton = bloc().lastElementChild;
    bouton.click();
    dialogue().dispatchEvent(new Event("cancel"));
    dialogue().close();
    await vider();
    expect(dialogue()).toBeNull();
    expect(pont.noms()).not.toContain("effacer_historique");
    expect(bloc().querySelectorAll("li")).toHaveLength(2);
    expect(bouton.disabled).toBe(false);
    expect(message().textContent).toBe("");
  });

  test("effacement refusé : le message, le bouton de nouveau libre", async () => {
    historique = entrees;
    const effacement = en_attente();
    await demarrer({}, { effacer_historique: effacement });
    const bouton = bloc().lastElementChild;
    bouton.click();
    reponse("Effacer");
    await vider();
    // Busy, not disabled: the button keeps the focus, and a second press does nothing.
    expect(bouton.disabled).toBe(false);
    expect(bouton.getAttribute("aria-busy")).toBe("true");
    bouton.click();
    await vider();
    expect(dialogue()).toBeNull();
    effacement.lacher("Historique non effacé : Permission denied");
    await vider();
    expect(message().textContent).toBe("Effacement impossible\u00a0: Historique non effacé\u00a0: Permission denied");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(bouton.hasAttribute("aria-busy")).toBe(false);
    expect(bloc().querySelectorAll("li")).toHaveLength(2);
  });

  test("une dictée faite entre-temps apparaît au prochain enregistrement", async () => {
    await demarrer();
    historique = [entrees[0]];
    const zone = document.getElementById("vocabulaire-liste");
    changer(zone, "Bretagne");
    await vider();
    expect(bloc().querySelector("legend").textContent).toBe("Dictées récentes (1)");
  });
});

// Keys as a person types them: the field has the focus, each key is an input.
function taper(champ, texte) {
  champ.focus();
  for (const c of texte) {
    champ.value += c;
    champ.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

const regle_stp = { from: "stp", to: "s’il te plaît", case_sensitive: false };
const champs_regle = () => document.querySelector("#substitutions .substitution").querySelectorAll("input");

const SAISIES = [
  ["la fin du vocabulaire", () => document.getElementById("vocabulaire-liste"), "\nQuimper", (f) => f.vocabulary, ["Brest", "Quimper"]],
  ["« ce que je dis » d’une règle", () => champs_regle()[0], "svp", (f) => f.substitutions, [{ ...regle_stp, from: "stpsvp" }]],
  ["« ce qui est écrit » d’une règle", () => champs_regle()[1], " !", (f) => f.substitutions, [{ ...regle_stp, to: "s’il te plaît !" }]],
];

// What is typed in the lists reaches the file without the field losing the
// focus: with the settings' delay, and at once when the program ends or the
// page is hidden.
describe("saisie dans les listes", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each(SAISIES)("%s : enregistré 400 ms après la dernière touche, le focus gardé", async (_, champ, texte, lu, attendu) => {
    await demarrer({ vocabulary: ["Brest"], substitutions: [regle_stp] });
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
    await demarrer({ vocabulary: ["Brest"], substitutions: [regle_stp] });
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
