import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { barre, bouton, boutons, carte, charger_page, en_attente, etat_carte, etat_modele, installer_pont, message, radios, refus, silence_console, trois_modeles, vider } from "./page_factice.js";

let pont;
let panneau;

async function demarrer(reponses) {
  vi.resetModules();
  charger_page();
  pont = installer_pont(reponses);
  panneau = await import("../src/modeles.js");
  await panneau.initialiser_modeles();
}

beforeEach(() => {
  silence_console();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("cartes des modèles", () => {
  test("trois cartes avec leur nom, leur taille et le modèle utilisé sélectionné", async () => {
    await demarrer({ etat_modeles: trois_modeles({ small: { actif: true } }) });
    expect(pont.noms()).toEqual(["etat_modeles", "shell:event|listen", "shell:event|listen"]);
    expect(pont.ecoutes()).toEqual(["modele-progression", "modele-fin"]);
    expect([...document.querySelectorAll("#modeles .modele-description")].map((p) => p.textContent)).toEqual([
      "Le plus rapide. 488 Mo.",
      "Le bon compromis. 1,53 Go.",
      "Le plus précis. 3,10 Go.",
    ]);
    expect(radios().map((r) => [r.id, r.value, r.checked, r.disabled])).toEqual([
      ["modele-choix-small", "small", true, false],
      ["modele-choix-medium", "medium", false, false],
      ["modele-choix-large-v3", "large-v3", false, false],
    ]);
    expect(etat_carte("small").textContent).toBe("Utilisé");
    expect(barre("small").hidden).toBe(true);
    expect(barre("small").getAttribute("aria-label")).toBe("Téléchargement de Small");
  });

  test.each([
    ["absent", {}, ["Télécharger"], "action action-principale"],
    ["partiel", { octets_locaux: 383_440_870, reprise_possible: true }, ["Reprendre", "Supprimer"], "action action-principale"],
    ["complet", { octets_locaux: 1_533_763_059, complet: true }, ["Vérifier", "Supprimer"], "action"],
    ["vérifié", { octets_locaux: 1_533_763_059, complet: true, verifie: true }, ["Vérifier", "Supprimer"], "action"],
  ])("boutons d’un modèle %s", async (_cas, champs, attendus, classe_premier) => {
    await demarrer({ etat_modeles: trois_modeles({ medium: champs }) });
    expect(boutons("medium")).toEqual(attendus);
    expect(carte("medium").querySelector(".modele-actions button").className).toBe(classe_premier);
    expect(carte("medium").querySelector(".modele-actions button").type).toBe("button");
  });

  test("un partiel du quart montre « Interrompu à 25 % » et l’état partiel", async () => {
    await demarrer({ etat_modeles: trois_modeles({ medium: { taille_attendue: 1_000_000_000, octets_locaux: 250_000_000, reprise_possible: true } }) });
    expect(etat_carte("medium").textContent).toBe("Interrompu à 25 %");
    expect(etat_carte("medium").dataset.etat).toBe("partiel");
  });

  test("sans liste, le message d’erreur et aucun écouteur", async () => {
    await demarrer({ etat_modeles: refus("illisible") });
    expect(message().textContent).toBe("La liste des modèles n’a pas pu être lue.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.ecoutes()).toEqual([]);
  });
});

describe("téléchargement depuis la page", () => {
  test("barre, tailles reçues, arrêt puis reprise proposée", async () => {
    const telechargement = en_attente();
    await demarrer({
      etat_modeles: trois_modeles(),
      telecharger_modele: telechargement,
      interrompre_modele: null,
    });
    document.getElementById("message-modeles").textContent = "ancien message";

    bouton("small", "Télécharger").click();
    await vider();
    expect(message().textContent).toBe("");
    expect(pont.arguments_de("telecharger_modele")).toEqual([{ identifiant: "small" }]);
    expect(etat_carte("small").textContent).toBe("Téléchargement…");
    expect(barre("small").hidden).toBe(false);
    expect(boutons("small")).toEqual(["Arrêter"]);
    expect(radios().every((r) => r.disabled)).toBe(true);
    // The other cards keep their own actions.
    expect(boutons("medium")).toEqual(["Télécharger"]);

    pont.emettre("modele-progression", { identifiant: "small", recus: 120_000_000, total: 999 });
    expect(barre("small").value).toBe(120_000_000);
    expect(barre("small").max).toBe(487_601_967);
    expect(etat_carte("small").textContent).toBe("120 Mo sur 488 Mo");

    pont.reponses.etat_modeles = trois_modeles({ small: { octets_locaux: 120_000_000, reprise_possible: true } });
    bouton("small", "Arrêter").click();
    await vider();
    expect(pont.arguments_de("interrompre_modele")).toEqual([{ identifiant: "small" }]);

    telechargement.lacher("Téléchargement interrompu.");
    await vider();
    expect(message().textContent).toBe("Téléchargement interrompu.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(boutons("small")).toEqual(["Reprendre", "Supprimer"]);
    expect(etat_carte("small").textContent).toBe("Interrompu à 24 %");
    expect(barre("small").hidden).toBe(true);
    expect(radios().some((r) => r.disabled)).toBe(false);
    // The download's last event, handled after its answer, changes nothing.
    pont.emettre("modele-progression", { identifiant: "small", recus: 130_000_000, total: 487_601_967 });
    expect(etat_carte("small").textContent).toBe("Interrompu à 24 %");
    expect(barre("small").hidden).toBe(true);
  });

  test("un échec immédiat : le message amené sous les yeux, la carte redessinée, le focus sur son bouton", async () => {
    const defilement = vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(() => {});
    await demarrer({
      etat_modeles: trois_modeles(),
      telecharger_modele: refus("Téléchargement impossible : le serveur « huggingface.co » est introuvable"),
    });
    const telecharger = bouton("small", "Télécharger");
    telecharger.focus();
    telecharger.click();
    await vider();
    expect(message().textContent).toBe("Téléchargement impossible\u00a0: le serveur «\u00a0huggingface.co\u00a0» est introuvable");
    expect(defilement).toHaveBeenCalledTimes(1);
    expect(defilement).toHaveBeenCalledWith({ block: "nearest" });
    expect(defilement.mock.contexts[0]).toBe(message());
    expect(etat_carte("small").textContent).toBe("Absent");
    expect(document.activeElement).toBe(bouton("small", "Télécharger"));
    expect(radios().some((r) => r.disabled)).toBe(false);
  });

  test("pendant un téléchargement, seuls les boutons radio sont désactivés", async () => {
    await demarrer({ etat_modeles: trois_modeles(), telecharger_modele: en_attente() });
    bouton("small", "Télécharger").click();
    await vider();
    expect(radios().every((r) => r.disabled)).toBe(true);
    expect([...document.querySelectorAll("#modeles button")].some((b) => b.disabled)).toBe(false);
    expect(document.querySelector("#modeles [aria-disabled]")).toBeNull();
  });

  test("une reprise réussie relit les états et montre le modèle complet", async () => {
    const defilement = vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(() => {});
    await demarrer({
      etat_modeles: trois_modeles({ small: { octets_locaux: 10, reprise_possible: true } }),
      telecharger_modele: () => {
        pont.reponses.etat_modeles = trois_modeles({ small: { octets_locaux: 487_601_967, complet: true, verifie: true } });
        return etat_modele("small");
      },
    });
    bouton("small", "Reprendre").click();
    await vider();
    expect(pont.noms().slice(-2)).toEqual(["telecharger_modele", "etat_modeles"]);
    expect(etat_carte("small").textContent).toBe("Vérifié");
    expect(message().textContent).toBe("");
    // Nothing to show: the page stays where it is.
    expect(defilement).not.toHaveBeenCalled();
  });

  test("deux téléchargements : chacun ne retire que le sien", async () => {
    const premier = en_attente();
    const second = en_attente();
    await demarrer({
      etat_modeles: trois_modeles(),
      telecharger_modele: ({ identifiant }) => (identifiant === "small" ? premier() : second()),
    });
    bouton("small", "Télécharger").click();
    bouton("medium", "Télécharger").click();
    await vider();
    premier.tenir(etat_modele("small"));
    await vider();
    expect(boutons("small")).toEqual(["Télécharger"]);
    expect(boutons("medium")).toEqual(["Arrêter"]);
    expect(radios().every((r) => r.disabled)).toBe(true);
    second.tenir(etat_modele("medium"));
    await vider();
    expect(radios().some((r) => r.disabled)).toBe(false);
  });

  test("un téléchargement lancé par un choix montre aussi sa progression, jusqu’à sa réponse", async () => {
    const choix = en_attente();
    await demarrer({ etat_modeles: trois_modeles({ small: { actif: true } }), choisir_modele: choix });
    document.getElementById("modele-choix-large-v3").click();
    await vider();
    pont.emettre("modele-progression", { identifiant: "large-v3", recus: 1_500_000_000, total: 3_095_033_483 });
    expect(barre("large-v3").hidden).toBe(false);
    expect(etat_carte("large-v3").textContent).toBe("1,50 Go sur 3,10 Go");
    pont.emettre("modele-progression", { identifiant: "inconnu", recus: 1, total: 2 });
    // A model that nothing downloads keeps its card.
    pont.emettre("modele-progression", { identifiant: "medium", recus: 1, total: 2 });
    expect([etat_carte("medium").textContent, barre("medium").hidden]).toEqual(["Absent", true]);

    choix.tenir(trois_modeles({ "large-v3": { actif: true, complet: true, verifie: true, octets_locaux: 3_095_033_483 } }));
    await vider();
    expect(etat_carte("large-v3").textContent).toBe("Utilisé");
    pont.emettre("modele-progression", { identifiant: "large-v3", recus: 3_095_033_483, total: 3_095_033_483 });
    expect(etat_carte("large-v3").textContent).toBe("Utilisé");
    expect(barre("large-v3").hidden).toBe(true);
  });
});

describe("vérification, suppression et choix", () => {
  const complet = { octets_locaux: 487_601_967, complet: true };

  test("vérification conforme", async () => {
    const verification = en_attente();
    await demarrer({ etat_modeles: trois_modeles({ small: complet }), verifier_modele: verification });
    bouton("small", "Vérifier").click();
    await vider();
    expect(message().textContent).toBe("Vérification de Small en cours…");
    pont.reponses.etat_modeles = trois_modeles({ small: { ...complet, verifie: true } });
    verification.tenir(etat_modele("small", { ...complet, verifie: true }));
    await vider();
    expect(message().textContent).toBe("Small\u00a0: empreinte conforme.");
    expect(message().classList.contains("message-erreur")).toBe(false);
    expect(etat_carte("small").textContent).toBe("Vérifié");
  });

  test("vérification non conforme", async () => {
    await demarrer({
      etat_modeles: trois_modeles({ small: complet }),
      verifier_modele: refus("Le fichier du modèle est abîmé."),
    });
    bouton("small", "Vérifier").click();
    await vider();
    expect(message().textContent).toBe("Vérification\u00a0: Le fichier du modèle est abîmé.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.noms().at(-1)).toBe("etat_modeles");
  });

  test("suppression puis relecture des états", async () => {
    await demarrer({
      etat_modeles: trois_modeles({ small: complet }),
      supprimer_modele: () => {
        pont.reponses.etat_modeles = trois_modeles();
        return [];
      },
    });
    bouton("small", "Supprimer").click();
    await vider();
    expect(pont.noms().slice(-2)).toEqual(["supprimer_modele", "etat_modeles"]);
    expect(boutons("small")).toEqual(["Télécharger"]);
    expect(etat_carte("small").textContent).toBe("Absent");
  });

  test("suppression refusée", async () => {
    await demarrer({ etat_modeles: trois_modeles({ small: complet }), supprimer_modele: refus("Suppression refusée : Permission denied") });
    bouton("small", "Supprimer").click();
    await vider();
    expect(message().textContent).toBe("Suppression refusée\u00a0: Permission denied");
  });

  test("choix d’un modèle", async () => {
    const choix = en_attente();
    await demarrer({ etat_modeles: trois_modeles({ small: { actif: true } }), choisir_modele: choix });
    const radio = document.getElementById("modele-choix-medium");
    radio.click();
    await vider();
    expect(pont.arguments_de("choisir_modele")).toEqual([{ identifiant: "medium" }]);
    expect(message().textContent).toBe("Medium\u00a0: préparation…");
    choix.tenir(trois_modeles({ medium: { actif: true, complet: true, octets_locaux: 1_533_763_059 } }));
    await vider();
    expect(message().textContent).toBe("Medium est maintenant utilisé.");
    expect(etat_carte("medium").textContent).toBe("Utilisé");
    expect(etat_carte("small").textContent).toBe("Absent");
    expect(document.getElementById("modele-choix-medium").checked).toBe(true);
  });

  test("choix refusé : le modèle précédent reste sélectionné", async () => {
    await demarrer({ etat_modeles: trois_modeles({ small: { actif: true } }), choisir_modele: refus("Téléchargement interrompu.") });
    document.getElementById("modele-choix-medium").click();
    await vider();
    expect(message().textContent).toBe("Choix du modèle\u00a0: Téléchargement interrompu.");
    expect(document.getElementById("modele-choix-small").checked).toBe(true);
    expect(document.getElementById("modele-choix-medium").checked).toBe(false);
  });
});
