import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { charger_page, en_attente, etat_moteur, installer_pont, refus, silence_console, vider } from "./page_factice.js";

let pont;

const carte = () => document.getElementById("moteur-linux-x64-cpu");
const etat_carte = () => carte().querySelector(".modele-etat");
const radio = () => document.getElementById("calcul-linux-x64-cpu");
const barre = () => document.getElementById("progression-moteur-linux-x64-cpu");
const message = () => document.getElementById("message-modeles");

async function demarrer(reponses) {
  vi.resetModules();
  charger_page();
  pont = installer_pont(reponses);
  const panneau = await import("../src/moteurs.js");
  await panneau.initialiser_moteurs();
}

beforeEach(() => {
  silence_console();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("carte du programme", () => {
  test("non installé : à télécharger, choisissable, sans note", async () => {
    await demarrer({ etat_moteurs: [etat_moteur()] });
    expect(pont.ecoutes()).toEqual(["moteur-progression", "moteur-fin"]);
    expect(etat_carte().textContent).toBe("À télécharger, 10 Mo");
    expect(etat_carte().dataset.etat).toBe("absent");
    expect(carte().querySelector(".reglage-titre").textContent).toBe("Le processeur");
    expect(document.getElementById("calcul-linux-x64-cpu-aide").textContent).toBe("Fonctionne sur toutes les machines.");
    expect(radio().getAttribute("aria-describedby")).toBe("calcul-linux-x64-cpu-aide");
    expect([radio().checked, radio().disabled]).toEqual([false, false]);
    expect(carte().querySelectorAll(".reglage-aide")).toHaveLength(1);
    expect(barre().hidden).toBe(true);
    expect(barre().max).toBe(9_793_438);
    expect(barre().getAttribute("aria-label")).toBe("Installation du processeur");
  });

  test("installé et utilisé : sélectionné, avec la mesure", async () => {
    await demarrer({ etat_moteurs: [etat_moteur({ installe: true, acceleration_chargee: ["CPU"] })] });
    expect(etat_carte().textContent).toBe("Utilisé");
    expect(etat_carte().dataset.etat).toBe("verifie");
    expect(radio().checked).toBe(true);
    const note = carte().querySelectorAll(".reglage-aide")[1];
    expect(note.textContent).toBe("Mesuré à l’instant, chargé\u00a0: CPU.");
    expect(note.classList.contains("mesure-alerte")).toBe(false);
  });

  test("accélération non confirmée : note en alerte", async () => {
    await demarrer({ etat_moteurs: [etat_moteur({ installe: true, acceleration_chargee: ["CPU"], acceleration_confirmee: false })] });
    expect(etat_carte().textContent).toBe("Ne démarre pas");
    expect(etat_carte().dataset.etat).toBe("alerte");
    expect(carte().querySelector(".mesure-alerte").textContent).toBe(
      "L’accélération ne se charge pas sur cette machine\u00a0: le calcul retombe sur le processeur. Mesuré, chargé\u00a0: CPU.",
    );
  });

  test("indisponible : la raison, bouton désactivé", async () => {
    await demarrer({ etat_moteurs: [etat_moteur({ disponible: false, actif: false, indisponible_parce_que: "Pas pour ce système." })] });
    expect(etat_carte().textContent).toBe("Indisponible");
    expect(document.getElementById("calcul-linux-x64-cpu-aide").textContent).toBe("Pas pour ce système.");
    expect(radio().disabled).toBe(true);
  });

  test("liste vide", async () => {
    await demarrer({ etat_moteurs: [] });
    expect(document.getElementById("moteurs").textContent).toBe("Aucun programme de transcription n’est encore disponible pour cette plateforme.");
    expect(document.querySelector("#moteurs > p").className).toBe("modele-description");
  });

  test("état illisible : message d’erreur, aucun écouteur", async () => {
    await demarrer({ etat_moteurs: refus("sonde en échec") });
    expect(message().textContent).toBe("L’état du programme de transcription n’a pas pu être lu.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.ecoutes()).toEqual([]);
  });
});

describe("choix du programme", () => {
  test("installation avec sa barre, puis le calcul sur le processeur", async () => {
    const choix = en_attente();
    const prechauffage = en_attente();
    await demarrer({ etat_moteurs: [etat_moteur()], choisir_moteur: choix, prechauffer: prechauffage });
    message().textContent = "ancien";

    radio().click();
    await vider();
    expect(pont.arguments_de("choisir_moteur")).toEqual([{ identifiant: "linux-x64-cpu" }]);
    expect(message().textContent).toBe("Téléchargement de 10 Mo en cours…");
    expect(etat_carte().textContent).toBe("Installation…");
    expect(barre().hidden).toBe(false);
    expect(radio().disabled).toBe(true);

    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 4_000_000, total: 9_793_438 });
    expect(barre().value).toBe(4_000_000);
    expect(etat_carte().textContent).toBe("4 Mo sur 10 Mo");
    pont.emettre("moteur-progression", { identifiant: "autre", recus: 1, total: 2 });

    const installe = etat_moteur({ installe: true, acceleration_chargee: ["CPU"] });
    pont.reponses.etat_moteurs = [installe];
    choix.tenir([installe]);
    await vider();
    expect(message().textContent).toBe("Préparation de la carte graphique, une seule fois…");
    expect(pont.arguments_de("prechauffer")).toEqual([{ identifiant: "linux-x64-cpu" }]);
    // Installed: the card says so before the preparation ends, and an event
    // that arrives after the answer changes nothing.
    expect(etat_carte().textContent).toBe("Utilisé");
    expect(barre().hidden).toBe(true);
    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 9_793_438, total: 9_793_438 });
    expect(etat_carte().textContent).toBe("Utilisé");
    expect(barre().hidden).toBe(true);

    prechauffage.tenir(false);
    await vider();
    expect(message().textContent).toBe("Zelto calcule maintenant sur\u00a0: le processeur.");
    expect(message().classList.contains("message-erreur")).toBe(false);
    expect(pont.noms().at(-1)).toBe("etat_moteurs");
    expect(etat_carte().textContent).toBe("Utilisé");
    expect(barre().hidden).toBe(true);
    expect([radio().checked, radio().disabled]).toEqual([true, false]);
    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 9_793_438, total: 9_793_438 });
    expect(etat_carte().textContent).toBe("Utilisé");
    expect([barre().hidden, barre().value]).toEqual([true, 0]);
  });

  test("carte prête quand le préchauffage répond vrai", async () => {
    await demarrer({ etat_moteurs: [etat_moteur({ installe: true, actif: false })], choisir_moteur: [etat_moteur({ installe: true })], prechauffer: true });
    radio().click();
    await vider();
    expect(message().textContent).toBe("Zelto calcule maintenant sur\u00a0: le processeur. La carte est prête.");
    // An installed engine is chosen without the download message or a bar.
    expect(pont.noms().filter((n) => n === "choisir_moteur")).toHaveLength(1);
  });

  test("installation refusée : le message, la carte revient choisissable", async () => {
    await demarrer({ etat_moteurs: [etat_moteur()], choisir_moteur: refus("Archive abîmée") });
    radio().click();
    await vider();
    expect(message().textContent).toBe("Choix du calcul\u00a0: Archive abîmée");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.noms().at(-1)).toBe("etat_moteurs");
    expect(etat_carte().textContent).toBe("À télécharger, 10 Mo");
    expect([radio().checked, radio().disabled]).toEqual([false, false]);
    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 5_000_000, total: 9_793_438 });
    expect(etat_carte().textContent).toBe("À télécharger, 10 Mo");
    expect(barre().hidden).toBe(true);
  });
});

describe("réinstallation d’un programme qui ne démarre pas", () => {
  const casse = etat_moteur({ installe: true, acceleration_chargee: [] });
  const reparer = () => [...carte().querySelectorAll(".modele-actions button")].find((b) => b.textContent === "Réinstaller");

  test.each([
    ["sans bibliothèque chargée", casse, true],
    ["accélération non confirmée", etat_moteur({ installe: true, acceleration_chargee: ["CPU"], acceleration_confirmee: false }), true],
    ["qui démarre", etat_moteur({ installe: true, acceleration_chargee: ["CPU"] }), false],
    ["pas encore installé", etat_moteur(), false],
    ["pas celui qui est choisi", etat_moteur({ installe: true, actif: false }), false],
  ])("%s : « Réinstaller » %s", async (_cas, moteur, propose) => {
    await demarrer({ etat_moteurs: [moteur] });
    expect(Boolean(reparer())).toBe(propose);
    if (propose) expect(reparer().className).toBe("action action-principale");
  });

  test("réinstalle avec la barre et les messages habituels, puis l’état relu", async () => {
    const installation = en_attente();
    const defilement = vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(() => {});
    await demarrer({ etat_moteurs: [casse], installer_moteur: installation, prechauffer: false });
    expect(etat_carte().textContent).toBe("Ne démarre pas");
    reparer().click();
    await vider();
    expect(pont.arguments_de("installer_moteur")).toEqual([{ identifiant: "linux-x64-cpu" }]);
    expect(pont.noms()).not.toContain("choisir_moteur");
    expect(message().textContent).toBe("Téléchargement de 10 Mo en cours…");
    expect(etat_carte().textContent).toBe("Installation…");
    expect(reparer()).toBeUndefined();
    expect(radio().disabled).toBe(true);
    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 5_000_000, total: 9_793_438 });
    expect([barre().hidden, barre().value]).toEqual([false, 5_000_000]);

    const repare = etat_moteur({ installe: true, acceleration_chargee: ["CPU"] });
    pont.reponses.etat_moteurs = [repare];
    installation.tenir(repare);
    await vider();
    expect(message().textContent).toBe("Zelto calcule maintenant sur\u00a0: le processeur.");
    expect(message().classList.contains("message-erreur")).toBe(false);
    expect(etat_carte().textContent).toBe("Utilisé");
    expect(reparer()).toBeUndefined();
    expect([radio().checked, radio().disabled, barre().hidden]).toEqual([true, false, true]);
    expect(defilement).toHaveBeenLastCalledWith({ block: "nearest" });
    expect(defilement.mock.contexts.at(-1)).toBe(message());
  });

  test.each([
    ["un échec de l’installation", refus("Téléchargement impossible : le serveur « github.com » est introuvable"), "Réinstallation\u00a0: Téléchargement impossible\u00a0: le serveur «\u00a0github.com\u00a0» est introuvable"],
    ["un programme qui ne démarre toujours pas", casse, "Réinstallation\u00a0: Le programme de transcription ne démarre toujours pas sur cette machine."],
  ])("%s : le message d’erreur en vue, la carte propose encore de réinstaller", async (_cas, reponse, texte) => {
    const defilement = vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(() => {});
    await demarrer({ etat_moteurs: [casse], installer_moteur: reponse, prechauffer: false });
    reparer().click();
    await vider();
    expect(message().textContent).toBe(texte);
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.noms()).not.toContain("prechauffer");
    expect(pont.noms().at(-1)).toBe("etat_moteurs");
    expect(etat_carte().textContent).toBe("Ne démarre pas");
    expect(reparer()).toBeDefined();
    expect(defilement.mock.contexts.at(-1)).toBe(message());
  });

  test("une carte indisponible est marquée comme telle, pas une carte désactivée le temps d’une installation", async () => {
    await demarrer({ etat_moteurs: [etat_moteur({ disponible: false, actif: false })] });
    expect(carte().getAttribute("aria-disabled")).toBe("true");
    await demarrer({ etat_moteurs: [etat_moteur()], choisir_moteur: en_attente() });
    radio().click();
    await vider();
    expect(radio().disabled).toBe(true);
    expect(carte().hasAttribute("aria-disabled")).toBe(false);
  });
});
