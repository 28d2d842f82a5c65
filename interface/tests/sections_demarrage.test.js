import { beforeEach, describe, expect, test, vi } from "vitest";
import { charger_page, defauts_reglages, en_attente, etat_modele, etat_moteur, installer_pont, refus, silence_console, vider } from "./page_factice.js";

function reponses_demarrage() {
  return {
    etat_plateforme: { version: "0.2.0", plateforme: "Linux", injection: "X11" },
    demarrage_automatique: false,
    microphones: ["Micro"],
    lire_reglages: defauts_reglages(),
    reglages_par_defaut: defauts_reglages(),
    chemin_reglages: "/c/reglages.json",
    etat_historique: [],
    etat_moteurs: [etat_moteur()],
    etat_modeles: ["small", "medium", "large-v3"].map((id) => etat_modele(id)),
  };
}

async function ouvrir(reponses) {
  vi.resetModules();
  charger_page();
  const pont = installer_pont(reponses);
  await import("../src/main.js");
  await vider();
  return pont;
}

const texte = (id) => document.getElementById(id).textContent;

beforeEach(() => {
  silence_console();
});

describe("démarrage de la page", () => {
  test("les appels partent dans l’ordre des étapes, chacune sans attendre la précédente", async () => {
    const pont = await ouvrir(reponses_demarrage());
    const premiers = pont.appels.slice(0, 6).map(({ commande, args }) => (commande === "shell:event|listen" ? `écoute ${args.evenement}` : commande));
    expect(premiers).toEqual(["etat_plateforme", "demarrage_automatique", "écoute dictee-probleme", "microphones", "etat_moteurs", "etat_modeles"]);
    expect(pont.noms().slice(6).sort()).toEqual(
      ["chemin_reglages", "etat_historique", "lire_reglages", "reglages_par_defaut", ...Array(4).fill("shell:event|listen")].sort(),
    );
    expect(pont.ecoutes().sort()).toEqual(["dictee-probleme", "moteur-progression", "modele-progression", "moteur-fin", "modele-fin"].sort());
    expect([texte("version"), texte("plateforme"), texte("injection")]).toEqual(["0.2.0", "Linux", "X11"]);
    expect(texte("signature")).toBe(`© ${new Date().getFullYear()} Zelto`);
    expect(document.querySelectorAll("#reglages fieldset")).toHaveLength(4);
    expect(document.querySelector("#moteur-linux-x64-cpu .modele-etat").textContent).toBe("À télécharger, 10 Mo");
    expect(document.getElementById("demarrage").disabled).toBe(false);
  });

  test("une étape en échec n’arrête pas les autres", async () => {
    const pont = await ouvrir({ ...reponses_demarrage(), etat_plateforme: refus("panne"), microphones: refus("ALSA"), etat_moteurs: refus("sonde") });
    expect([texte("version"), texte("plateforme"), texte("injection")]).toEqual(["indisponible", "indisponible", "indisponible"]);
    expect(console.error).toHaveBeenCalledWith("Etat de la plateforme illisible", "panne");
    expect(pont.noms()).toContain("etat_historique");
    expect(document.querySelectorAll("#modeles .modele")).toHaveLength(3);
    expect(texte("message-modeles")).toBe("L’état du programme de transcription n’a pas pu être lu.");
  });

  // While one answer is held back every call has already gone out, but what
  // comes after it in the section waits for it; the page is complete once it comes.
  test.each([
    ["microphones", false],
    ["lire_reglages", false],
    ["reglages_par_defaut", false],
    ["chemin_reglages", true],
  ])("réponse de %s retenue", async (retenue, historique_montre) => {
    const historique = [{ at: 1_767_000_000, text: "Bonjour." }];
    const reglages = { ...defauts_reglages(), microphone: "Micro", history_size: 20, vocabulary: ["Kerlouan"] };
    const reponses = { ...reponses_demarrage(), lire_reglages: reglages, etat_historique: historique };
    const attente = en_attente();
    const pont = await ouvrir({ ...reponses, [retenue]: attente });
    const noms = pont.noms();
    expect(noms.filter((nom) => nom !== "shell:event|listen").slice(5)).toEqual(["lire_reglages", "reglages_par_defaut", "chemin_reglages", "etat_historique"]);
    expect(document.querySelectorAll("#historique li")).toHaveLength(historique_montre ? 1 : 0);
    expect(texte("chemin-reglages")).toBe("...");
    expect(noms.slice(0, 6)).toEqual(["etat_plateforme", "demarrage_automatique", "shell:event|listen", "microphones", "etat_moteurs", "etat_modeles"]);

    attente.tenir(structuredClone(reponses[retenue]));
    await vider();
    expect(document.getElementById("r-microphone").value).toBe("Micro");
    expect(texte("chemin-reglages")).toBe("/c/reglages.json");
    expect(document.getElementById("vocabulaire-liste").value).toBe("Kerlouan");
    expect(document.querySelectorAll("#historique li")).toHaveLength(1);
    expect(pont.noms().filter((nom) => nom !== "shell:event|listen").sort()).toEqual(
      ["etat_plateforme", "demarrage_automatique", "microphones", "etat_moteurs", "etat_modeles", "lire_reglages", "reglages_par_defaut", "chemin_reglages", "etat_historique"].sort(),
    );
  });

  test("la signature prend l’année de l’horloge", async () => {
    vi.resetModules();
    charger_page();
    installer_pont();
    const { afficher_signature } = await import("../src/plateforme.js");
    afficher_signature(new Date(2031, 0, 1, 0, 0, 1));
    expect(texte("signature")).toBe("© 2031 Zelto");
  });
});
