// Jobs as the page shows them whoever started them: a choice that downloads,
// downloads and installations found running by a reloaded page, and the
// keyboard in the lists, which never starts more than one job.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { barre, bouton, boutons, en_attente, etat_carte, etat_modele, etat_moteur, message, ouvrir_panneau, radios, refus, silence_console, trois_modeles, vider } from "./page_factice.js";

let pont;

const radio = (id) => document.getElementById(`modele-choix-${id}`);
const complet = (taille) => ({ octets_locaux: taille, complet: true, verifie: true });

async function demarrer_modeles(reponses) {
  pont = await ouvrir_panneau("modeles", "initialiser_modeles", reponses);
}

async function demarrer_moteurs(reponses) {
  pont = await ouvrir_panneau("moteurs", "initialiser_moteurs", reponses);
}

function touche(cible, key) {
  const evenement = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  cible.dispatchEvent(evenement);
  return evenement.defaultPrevented;
}

beforeEach(() => {
  silence_console();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("un choix qui télécharge compte comme un téléchargement", () => {
  test("radios désactivées, barre et « Arrêter », le choix reste sélectionné, puis le modèle utilisé", async () => {
    const choix = en_attente();
    await demarrer_modeles({ etat_modeles: trois_modeles({ small: { ...complet(487_601_967), actif: true } }), choisir_modele: choix, interrompre_modele: null });
    radio("large-v3").click();
    await vider();
    expect(pont.arguments_de("choisir_modele")).toEqual([{ identifiant: "large-v3" }]);
    expect(radios().every((r) => r.disabled)).toBe(true);
    expect(radios().map((r) => r.checked)).toEqual([false, false, true]);
    expect(etat_carte("large-v3").textContent).toBe("Téléchargement…");
    expect(barre("large-v3").hidden).toBe(false);
    expect(boutons("large-v3")).toEqual(["Arrêter"]);
    // The model in use until then still says so.
    expect(etat_carte("small").textContent).toBe("Utilisé");

    bouton("large-v3", "Arrêter").click();
    await vider();
    expect(pont.arguments_de("interrompre_modele")).toEqual([{ identifiant: "large-v3" }]);
    choix.lacher("Téléchargement interrompu.");
    await vider();
    expect(message().textContent).toBe("Choix du modèle\u00a0: Téléchargement interrompu.");
    expect(radios().map((r) => [r.checked, r.disabled])).toEqual([
      [true, false],
      [false, false],
      [false, false],
    ]);
    expect(barre("large-v3").hidden).toBe(true);
  });

  test("un modèle déjà là est choisi sans montrer de téléchargement", async () => {
    const choix = en_attente();
    await demarrer_modeles({
      etat_modeles: trois_modeles({ small: { actif: true }, medium: complet(1_533_763_059) }),
      choisir_modele: choix,
    });
    radio("medium").click();
    await vider();
    expect(radios().some((r) => r.disabled)).toBe(false);
    expect(boutons("medium")).toEqual(["Vérifier", "Supprimer"]);
    expect(barre("medium").hidden).toBe(true);
    choix.tenir(trois_modeles({ medium: { ...complet(1_533_763_059), actif: true } }));
    await vider();
    expect(radio("medium").checked).toBe(true);
    expect(etat_carte("medium").textContent).toBe("Utilisé");
  });
});

describe("au clavier, un seul travail", () => {
  test("les flèches déplacent le focus sans choisir ; Entrée choisit", async () => {
    await demarrer_modeles({ etat_modeles: trois_modeles({ small: { actif: true } }), choisir_modele: en_attente() });
    radio("small").focus();
    for (const [cle, attendu] of [
      ["ArrowDown", "medium"],
      ["ArrowDown", "large-v3"],
      ["ArrowRight", "small"],
      ["ArrowUp", "large-v3"],
      ["ArrowLeft", "medium"],
    ]) {
      expect(touche(document.activeElement, cle)).toBe(true);
      expect(document.activeElement).toBe(radio(attendu));
    }
    await vider();
    expect(pont.arguments_de("choisir_modele")).toEqual([]);
    expect(radio("small").checked).toBe(true);

    touche(document.activeElement, "Enter");
    await vider();
    expect(pont.arguments_de("choisir_modele")).toEqual([{ identifiant: "medium" }]);
    // Disabled meanwhile: the focus goes to the card's "Arrêter".
    expect(document.activeElement.textContent).toBe("Arrêter");
    expect(touche(radio("large-v3"), "Enter")).toBe(true);
    await vider();
    expect(pont.arguments_de("choisir_modele")).toHaveLength(1);
  });

  test("Entrée sur le modèle déjà choisi ne relance rien ; les autres touches restent au navigateur", async () => {
    await demarrer_modeles({ etat_modeles: trois_modeles({ small: { actif: true } }) });
    expect(touche(radio("small"), "Enter")).toBe(true);
    expect(touche(radio("small"), "Tab")).toBe(false);
    expect(touche(radio("small"), " ")).toBe(false);
    await vider();
    expect(pont.arguments_de("choisir_modele")).toEqual([]);
  });
});

describe("une page rechargée montre les travaux en cours", () => {
  test("téléchargement trouvé : barre, « Arrêter », progression, puis l’état final à sa fin", async () => {
    await demarrer_modeles({
      etat_modeles: trois_modeles({ medium: { actif: true }, small: { octets_locaux: 200_000_000, reprise_possible: true, en_cours: true } }),
      interrompre_modele: null,
    });
    expect(etat_carte("small").textContent).toBe("Téléchargement…");
    expect([barre("small").hidden, barre("small").value]).toEqual([false, 200_000_000]);
    expect(boutons("small")).toEqual(["Arrêter"]);
    expect(radios().every((r) => r.disabled)).toBe(true);
    // Read once more after listening: an end sent before was heard by nobody.
    expect(pont.noms().filter((nom) => nom === "etat_modeles")).toHaveLength(2);

    pont.emettre("modele-progression", { identifiant: "small", recus: 300_000_000, total: 487_601_967 });
    expect(barre("small").value).toBe(300_000_000);
    expect(etat_carte("small").textContent).toBe("300 Mo sur 488 Mo");

    bouton("small", "Arrêter").click();
    await vider();
    expect(pont.arguments_de("interrompre_modele")).toEqual([{ identifiant: "small" }]);

    pont.reponses.etat_modeles = trois_modeles({ medium: { actif: true }, small: complet(487_601_967) });
    // Another model's end changes nothing.
    pont.emettre("modele-fin", { identifiant: "large-v3" });
    await vider();
    expect(pont.noms().filter((nom) => nom === "etat_modeles")).toHaveLength(2);
    pont.emettre("modele-fin", { identifiant: "small" });
    await vider();
    expect(etat_carte("small").textContent).toBe("Vérifié");
    expect(boutons("small")).toEqual(["Vérifier", "Supprimer"]);
    expect(barre("small").hidden).toBe(true);
    expect(radios().some((r) => r.disabled)).toBe(false);
    // A second end, or a late event, leaves the finished card alone.
    pont.emettre("modele-fin", { identifiant: "small" });
    pont.emettre("modele-progression", { identifiant: "small", recus: 487_601_967, total: 487_601_967 });
    await vider();
    expect(pont.noms().filter((nom) => nom === "etat_modeles")).toHaveLength(3);
    expect(etat_carte("small").textContent).toBe("Vérifié");
  });

  test("un téléchargement fini avant l’écoute est vu à la seconde lecture", async () => {
    let lectures = 0;
    await demarrer_modeles({
      etat_modeles: () =>
        ++lectures === 1
          ? trois_modeles({ medium: { octets_locaux: 1, reprise_possible: true, en_cours: true } })
          : trois_modeles({ medium: complet(1_533_763_059) }),
    });
    expect(boutons("medium")).toEqual(["Vérifier", "Supprimer"]);
    expect(radios().some((r) => r.disabled)).toBe(false);
  });

  test("un téléchargement lancé par la page n’est pas pris pour un autre", async () => {
    const telechargement = en_attente();
    await demarrer_modeles({ etat_modeles: trois_modeles(), telecharger_modele: telechargement });
    bouton("small", "Télécharger").click();
    await vider();
    // Its own end event comes before the answer: the page waits for the answer.
    pont.emettre("modele-fin", { identifiant: "small" });
    await vider();
    expect(boutons("small")).toEqual(["Arrêter"]);
    pont.reponses.etat_modeles = trois_modeles({ small: complet(487_601_967) });
    telechargement.tenir(etat_modele("small", complet(487_601_967)));
    await vider();
    expect(boutons("small")).toEqual(["Vérifier", "Supprimer"]);
  });

  test("installation trouvée : barre et progression, radio désactivée, puis l’état final", async () => {
    await demarrer_moteurs({ etat_moteurs: [etat_moteur({ en_cours: true })] });
    const etat = () => document.querySelector("#moteur-linux-x64-cpu .modele-etat");
    const barre_moteur = () => document.getElementById("progression-moteur-linux-x64-cpu");
    expect(etat().textContent).toBe("Installation…");
    expect(barre_moteur().hidden).toBe(false);
    expect(document.getElementById("calcul-linux-x64-cpu").disabled).toBe(true);
    pont.emettre("moteur-progression", { identifiant: "linux-x64-cpu", recus: 5_000_000, total: 9_793_438 });
    expect(etat().textContent).toBe("5 Mo sur 10 Mo");
    expect(barre_moteur().value).toBe(5_000_000);

    pont.reponses.etat_moteurs = [etat_moteur({ installe: true, acceleration_chargee: ["CPU"] })];
    pont.emettre("moteur-fin", { identifiant: "linux-x64-cpu" });
    await vider();
    expect(etat().textContent).toBe("Utilisé");
    expect(barre_moteur().hidden).toBe(true);
    expect(document.getElementById("calcul-linux-x64-cpu").disabled).toBe(false);
  });

  test("une relecture refusée à la fin d’un téléchargement trouvé va à la console", async () => {
    await demarrer_modeles({ etat_modeles: trois_modeles({ medium: { en_cours: true } }) });
    pont.reponses.etat_modeles = refus("illisible");
    pont.emettre("modele-fin", { identifiant: "medium" });
    await vider();
    expect(console.error).toHaveBeenCalledWith("etat_modeles", "illisible");
    expect(message().textContent).toBe("");
  });
});
