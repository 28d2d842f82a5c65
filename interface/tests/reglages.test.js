import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { charger_page, defauts_reglages, en_attente, installer_pont, refus, silence_console, vider } from "./page_factice.js";

let pont;
let section;
let fichier;

const controle = (cle) => document.getElementById(`r-${cle}`);
const message = () => document.getElementById("message-reglages");
const note = () => document.getElementById("note-avances");

function saisir(cle, valeur) {
  const champ = controle(cle);
  if (champ.type === "checkbox") champ.checked = valeur;
  else champ.value = valeur;
  champ.dispatchEvent(new Event("input", { bubbles: true }));
}

const ENTIERS = ["min_duration_ms", "max_duration_s", "beep_frequency_hz", "beep_duration_ms", "threads", "injection_delay_ms", "history_size"];
const FLOTTANTS = ["silence_threshold", "temperature"];

// The refusal of the program's reader for `cle`: the column is the byte where
// the key's value ends in the arguments' JSON text.
function refus_a(reglages, cle, description) {
  const texte = JSON.stringify({ reglages });
  const fin = texte.indexOf(`"${cle}":`) + `"${cle}":`.length + JSON.stringify(reglages[cle]).length;
  const colonne = new TextEncoder().encode(texte.slice(0, fin)).length;
  return `Argument « reglages » invalide pour « ecrire_reglages » : ${description} at line 1 column ${colonne}`;
}

// A rule of the program that the page does not know, for the refusals it may still meet.
let refus_supplementaire = null;

// The file side: the reader refuses what the program's reader refuses, and a
// save normalises as the program does for the keys tested here.
function ecrire_reglages({ reglages }) {
  for (const cle of ENTIERS) {
    const v = reglages[cle];
    if (!(Number.isInteger(v) && v >= 0 && v <= 0xffffffff)) throw new Error(refus_a(reglages, cle, `invalid value: ${JSON.stringify(v)}, expected u32`));
  }
  for (const cle of FLOTTANTS) {
    if (!Number.isFinite(reglages[cle])) throw new Error(refus_a(reglages, cle, "invalid type, expected f32"));
  }
  const refus = refus_supplementaire?.(reglages);
  if (refus) throw new Error(refus);
  fichier = structuredClone(reglages);
  fichier.history_size = Math.min(fichier.history_size, 100);
  if (fichier.hotkey.trim() === "") fichier.hotkey = "Ctrl+Alt+Space";
  return structuredClone(fichier);
}

async function demarrer(modifs = {}, reponses = {}) {
  vi.resetModules();
  charger_page();
  fichier = { ...defauts_reglages(), ...modifs };
  pont = installer_pont({
    microphones: ["Micro USB", "Casque"],
    lire_reglages: () => structuredClone(fichier),
    reglages_par_defaut: defauts_reglages(),
    chemin_reglages: "/home/u/.config/org.malvorenta.zelto.desktop/reglages.json",
    etat_historique: [],
    ecrire_reglages,
    appliquer_raccourci: null,
    ...reponses,
  });
  section = await import("../src/reglages.js");
  await section.initialiser_reglages();
}

beforeEach(() => {
  refus_supplementaire = null;
  silence_console();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("construction des groupes", () => {
  test("quatre groupes dans l’ordre, chacun avec ses lignes", async () => {
    await demarrer();
    const groupes = [...document.querySelectorAll("#reglages > fieldset")];
    expect(groupes.map((g) => [g.id, g.className, g.querySelector("legend").className, g.querySelector("legend").textContent])).toEqual([
      ["groupe-Capture", "groupe", "section", "Capture"],
      ["groupe-Transcription", "groupe", "section", "Transcription"],
      ["groupe-Sortie", "groupe", "section", "Sortie"],
      ["groupe-Interface", "groupe", "section", "Interface"],
    ]);
    expect(groupes.map((g) => [...g.children].filter((e) => e.tagName === "DIV").map((l) => l.id.replace("ligne-", "")))).toEqual([
      ["hotkey", "microphone", "min_duration_ms", "max_duration_s", "silence_threshold", "start_beep", "end_beep", "beep_frequency_hz", "beep_duration_ms"],
      ["language", "threads", "temperature"],
      ["injection_delay_ms", "auto_enter", "leading_space", "auto_capitalize", "french_typography", "copy_to_clipboard"],
      ["notifications", "history_size"],
    ]);
    expect(section.cles_avancees).toEqual([
      "min_duration_ms",
      "silence_threshold",
      "beep_frequency_hz",
      "beep_duration_ms",
      "threads",
      "temperature",
      "injection_delay_ms",
      "leading_space",
    ]);
    expect(document.getElementById("chemin-reglages").textContent).toBe("/home/u/.config/org.malvorenta.zelto.desktop/reglages.json");
  });

  test.each([
    ["hotkey", "reglage reglage-valeur", "INPUT", { type: "text", spellcheck: "false" }, "", "Raccourci global"],
    ["microphone", "reglage reglage-valeur", "SELECT", {}, "", "Microphone"],
    ["min_duration_ms", "reglage reglage-valeur", "INPUT", { type: "text", role: "spinbutton", "aria-valuemin": "0", "aria-valuemax": "5000", inputmode: "decimal" }, "ms", "Durée minimale"],
    ["silence_threshold", "reglage reglage-valeur", "INPUT", { role: "spinbutton", "aria-valuemin": "0", "aria-valuemax": "1", "aria-valuenow": "0.01" }, "", "Seuil de silence"],
    ["history_size", "reglage reglage-valeur", "INPUT", { role: "spinbutton", "aria-valuemin": "0", "aria-valuemax": "100", "aria-valuenow": "0" }, "", "Dictées conservées"],
    ["beep_frequency_hz", "reglage reglage-valeur", "INPUT", { role: "spinbutton", "aria-valuemin": "100", "aria-valuemax": "8000", spellcheck: "false" }, "Hz", "Hauteur du bip"],
    ["start_beep", "reglage", "INPUT", { type: "checkbox", class: "interrupteur" }, null, "Bip au début"],
  ])("ligne %s", async (cle, classe, balise, attributs, unite, titre) => {
    await demarrer();
    const ligne = document.getElementById(`ligne-${cle}`);
    const champ = controle(cle);
    expect(ligne.className).toBe(classe);
    expect(champ.tagName).toBe(balise);
    for (const [nom, valeur] of Object.entries(attributs)) expect(champ.getAttribute(nom)).toBe(valeur);
    const etiquette = ligne.querySelector("label");
    expect(etiquette.getAttribute("for")).toBe(`r-${cle}`);
    expect(etiquette.querySelector(".reglage-titre").textContent).toBe(titre);
    // A field that can refuse what is typed is also described by its refusal.
    const refus = unite === null || champ.tagName === "SELECT" ? "" : ` r-${cle}-refus`;
    expect(champ.getAttribute("aria-describedby")).toBe(`r-${cle}-aide${refus}`);
    expect(document.getElementById(`r-${cle}-aide`).parentElement).toBe(etiquette);
    if (unite === null) {
      expect(ligne.firstElementChild).toBe(champ);
    } else {
      expect(ligne.firstElementChild).toBe(etiquette);
      const bloc = ligne.querySelector(".reglage-controle");
      expect(bloc.firstElementChild).toBe(champ);
      expect(bloc.querySelector(".reglage-unite").textContent).toBe(unite);
      expect(bloc.querySelector(".reglage-unite").getAttribute("aria-hidden")).toBe("true");
    }
  });

  test("textes d’aide avec leur typographie", async () => {
    await demarrer();
    expect(document.getElementById("r-microphone-aide").textContent).toBe(
      "Celui que Zelto écoute. «\u00a0Celui du système\u00a0» suit automatiquement votre casque quand vous le branchez.",
    );
    expect(document.getElementById("r-start_beep-aide").textContent).toBe("Un son court confirme que Zelto s’est mis à écouter.");
    expect(document.getElementById("r-injection_delay_ms-aide").textContent).toMatch(/^Le temps que Zelto attend entre chaque touche\. /);
    // No elision before a consonant anywhere.
    expect(document.getElementById("reglages").textContent).not.toMatch(/qu’[^aeiouhéèêàâîôûAEIOUHÉÈÊÀÂÎÔÛ]/);
    expect(document.getElementById("r-french_typography-aide").textContent).toBe(
      "Ajoute les espaces insécables que le français demande avant «\u00a0?\u00a0», «\u00a0!\u00a0», «\u00a0:\u00a0» et «\u00a0;\u00a0».",
    );
  });

  test("les choix : microphones du système, langues", async () => {
    await demarrer({ microphone: "Casque", language: "ko" });
    const options = (cle) => [...controle(cle).options].map((o) => [o.value, o.textContent]);
    expect(options("microphone")).toEqual([
      ["", "Celui du système"],
      ["Micro USB", "Micro USB"],
      ["Casque", "Casque"],
    ]);
    expect(options("language")).toEqual([
      ["auto", "Détection automatique"],
      ["fr", "Français"],
      ["en", "Anglais"],
      ["ko", "Coréen"],
      ["pt", "Portugais"],
      ["es", "Espagnol"],
      ["de", "Allemand"],
    ]);
    expect(controle("microphone").value).toBe("Casque");
    expect(controle("language").value).toBe("ko");
  });

  test("un microphone enregistré qui n’est plus là est montré absent, puis oublié pour un autre", async () => {
    vi.useFakeTimers();
    await demarrer({ microphone: "Ancien micro" });
    const liste = controle("microphone");
    expect([liste.value, liste.selectedOptions[0].textContent]).toEqual(["Ancien micro", "Ancien micro (absent)"]);
    saisir("microphone", "Casque");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    liste.blur();
    expect(fichier.microphone).toBe("Casque");
    expect([...liste.options].map((o) => o.value)).toEqual(["", "Micro USB", "Casque"]);
  });

  test("microphones illisibles : liste vide, le reste se construit", async () => {
    await demarrer({}, { microphones: refus("ALSA") });
    expect(controle("microphone").options).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith("microphones illisibles", "ALSA");
    expect(controle("hotkey").value).toBe("Ctrl+Alt+Space");
  });

  test("contrôles remplis avec le fichier", async () => {
    await demarrer({ hotkey: "Super+D", silence_threshold: 0.25, end_beep: false, history_size: 20 });
    expect(controle("hotkey").value).toBe("Super+D");
    expect(controle("silence_threshold").value).toBe("0,25");
    expect(controle("end_beep").checked).toBe(false);
    expect(controle("start_beep").checked).toBe(true);
    expect(controle("history_size").value).toBe("20");
  });

  // The path and the history were asked for with the settings: their answers are dropped.
  test.each([["lire_reglages"], ["reglages_par_defaut"]])("%s en échec : la section s’arrête", async (commande) => {
    await demarrer({}, { [commande]: refus("illisible"), etat_historique: [{ at: 1_767_000_000, text: "Bonjour." }] });
    expect(message().textContent).toBe("Les réglages n’ont pas pu être lus.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(document.getElementById("vocabulaire").children).toHaveLength(0);
    expect(document.getElementById("chemin-reglages").textContent).toBe("...");
    expect(document.getElementById("historique").children).toHaveLength(0);
  });

  test("chemin illisible : le pied garde « ... », la suite se fait", async () => {
    await demarrer({}, { chemin_reglages: refus("dossier") });
    expect(document.getElementById("chemin-reglages").textContent).toBe("...");
    expect(document.getElementById("vocabulaire-liste")).not.toBeNull();
    expect(pont.noms().at(-1)).toBe("etat_historique");
  });

  test("ordre des appels au démarrage de la section", async () => {
    await demarrer();
    expect(pont.noms()).toEqual(["microphones", "lire_reglages", "reglages_par_defaut", "chemin_reglages", "etat_historique"]);
  });
});

describe("réglages avancés", () => {
  test.each([
    ["aucun changé", {}, null],
    ["un changé", { threads: 8 }, "1 réglage avancé n’est plus à sa valeur par défaut."],
    ["deux changés", { threads: 8, leading_space: true }, "2 réglages avancés ne sont plus à leur valeur par défaut."],
    ["trois changés, dont un flottant", { threads: 8, leading_space: true, silence_threshold: 0.02 }, "3 réglages avancés ne sont plus à leur valeur par défaut."],
    ["un réglage ordinaire changé ne compte pas", { history_size: 5, hotkey: "Super+D" }, null],
  ])("repliés, %s", async (_cas, modifs, texte) => {
    await demarrer(modifs);
    expect(note().hidden).toBe(texte === null);
    expect(note().textContent).toBe(texte ?? "");
    for (const cle of section.cles_avancees) expect(document.getElementById(`ligne-${cle}`).hidden).toBe(true);
    expect(document.getElementById("ligne-hotkey").hidden).toBe(false);
    expect(document.getElementById("avances").checked).toBe(false);
  });

  test("affichés : les huit lignes visibles et pas de note", async () => {
    await demarrer({ show_advanced: true, threads: 8, leading_space: true });
    expect(document.getElementById("avances").checked).toBe(true);
    expect(note().hidden).toBe(true);
    expect(note().textContent).toBe("");
    for (const cle of section.cles_avancees) expect(document.getElementById(`ligne-${cle}`).hidden).toBe(false);
  });

  test("la bascule montre les lignes et enregistre show_advanced", async () => {
    vi.useFakeTimers();
    await demarrer({ threads: 8 });
    const bascule = document.getElementById("avances");
    bascule.checked = true;
    bascule.dispatchEvent(new Event("change"));
    expect(note().hidden).toBe(true);
    expect(document.getElementById("ligne-threads").hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(pont.arguments_de("ecrire_reglages").at(-1).reglages.show_advanced).toBe(true);
  });
});

describe("enregistrement", () => {
  test("une rafale de changements donne un seul enregistrement, 400 ms après le dernier", async () => {
    vi.useFakeTimers();
    await demarrer();
    const appels_demarrage = pont.appels.length;
    for (const texte of ["S", "Su", "Sup", "Super+D"]) {
      saisir("hotkey", texte);
      await vi.advanceTimersByTimeAsync(100);
    }
    // 300 ms after the last key.
    await vi.advanceTimersByTimeAsync(299);
    expect(pont.appels.length).toBe(appels_demarrage);
    await vi.advanceTimersByTimeAsync(1);
    await vider();
    // A new shortcut is put in force before it is written, once.
    expect(pont.noms().slice(appels_demarrage)).toEqual(["lire_reglages", "appliquer_raccourci", "ecrire_reglages", "etat_historique"]);
    expect(pont.arguments_de("appliquer_raccourci")).toEqual([{ libelle: "Super+D" }]);
    expect(fichier.hotkey).toBe("Super+D");
    expect(message().textContent).toBe("Réglages enregistrés.");
    expect(message().classList.contains("message-erreur")).toBe(false);
    await vi.advanceTimersByTimeAsync(1599);
    expect(message().textContent).toBe("Réglages enregistrés.");
    await vi.advanceTimersByTimeAsync(1);
    expect(message().textContent).toBe("");
  });

  test("la fusion garde les clés que la page ne montre pas, telles que le fichier les a", async () => {
    vi.useFakeTimers();
    await demarrer({ vocabulary: ["Bretagne"] });
    // Chosen meanwhile in the panel or by another writer of the file.
    fichier = { ...fichier, model: "medium", compute: "linux-x64-cpu", pause_media: true, log_level: "debug", hotkey: "Alt+F1", cle_future: 3 };
    saisir("start_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    const ecrit = pont.arguments_de("ecrire_reglages")[0].reglages;
    expect(ecrit).toMatchObject({ model: "medium", pause_media: true, log_level: "debug", cle_future: 3 });
    expect(ecrit).toMatchObject({ hotkey: "Ctrl+Alt+Space", start_beep: false, vocabulary: ["Bretagne"], show_advanced: false });
  });

  test.each([
    ["un nombre", "threads", "12", 12],
    ["un flottant", "temperature", "0.35", 0.35],
    ["un champ vidé", "history_size", "", 0],
    ["un choix", "language", "de", "de"],
    ["un texte tel quel", "hotkey", " Super+D ", " Super+D "],
    ["un interrupteur", "notifications", false, false],
  ])("%s donne sa valeur à la clé", async (_cas, cle, saisie, attendu) => {
    vi.useFakeTimers();
    await demarrer({ history_size: 30 });
    saisir(cle, saisie);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(pont.arguments_de("ecrire_reglages")[0].reglages[cle]).toEqual(attendu);
  });

  test.each([
    ["bornée, quitté après l’enregistrement", "250", true, "100", 100],
    ["bornée, quitté avant l’enregistrement", "250", false, "100", 100],
    ["vidée, quitté après l’enregistrement", "", true, "0", 0],
    ["vidée, quitté avant l’enregistrement", "", false, "0", 0],
  ])("valeur %s : le champ montre la valeur enregistrée", async (_cas, saisie, enregistre_avant, affiche, sauve) => {
    vi.useFakeTimers();
    await demarrer({ history_size: 30 });
    const champ = controle("history_size");
    champ.focus();
    saisir("history_size", saisie);
    if (enregistre_avant) {
      await vi.advanceTimersByTimeAsync(400);
      await vider();
      // Never overwritten while it has the focus.
      expect(champ.value).toBe(saisie);
    }
    champ.blur();
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier.history_size).toBe(sauve);
    expect(champ.value).toBe(affiche);
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(1);
  });

  test("avant la première lecture, un changement n’enregistre rien", async () => {
    vi.useFakeTimers();
    await demarrer({}, { lire_reglages: refus("illisible") });
    saisir("hotkey", "Super+D");
    await vi.advanceTimersByTimeAsync(1000);
    expect(pont.noms()).not.toContain("ecrire_reglages");
  });

  test("raccourci refusé par le programme : jamais écrit, l’ancien reposé, la raison sous le champ", async () => {
    vi.useFakeTimers();
    await demarrer({}, { appliquer_raccourci: ({ libelle }) => (libelle === "Ctrl+Truc" ? Promise.reject(new Error("Le raccourci « Ctrl+Truc » n'est pas valide.")) : null) });
    controle("hotkey").focus();
    saisir("hotkey", "Ctrl+Truc");
    saisir("threads", "6");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(pont.arguments_de("appliquer_raccourci")).toEqual([{ libelle: "Ctrl+Truc" }, { libelle: "Ctrl+Alt+Space" }]);
    expect(fichier).toMatchObject({ hotkey: "Ctrl+Alt+Space", threads: 6 });
    expect(document.getElementById("r-hotkey-refus").textContent).toBe(
      "Le raccourci «\u00a0Ctrl+Truc\u00a0» n'est pas valide. Le raccourci «\u00a0Ctrl+Alt+Space\u00a0» reste en place.",
    );
    expect(controle("hotkey").getAttribute("aria-invalid")).toBe("true");
    // What was typed stays while the field has the focus; leaving it shows the shortcut in force.
    expect(controle("hotkey").value).toBe("Ctrl+Truc");
    controle("hotkey").blur();
    expect(controle("hotkey").value).toBe("Ctrl+Alt+Space");
  });

  test.each([
    ["Ctrl+Alt+", "Il manque la touche après «\u00a0Ctrl+Alt\u00a0»."],
    ["", "Le raccourci est vide."],
    ["A+B", "«\u00a0A\u00a0» ne peut pas précéder «\u00a0B\u00a0»\u00a0: avant la touche, seuls Ctrl, Alt, Maj et Super sont possibles."],
  ])("raccourci incomplet « %s » : rien d’écrit ni posé, la raison après la pause", async (saisie, raison) => {
    vi.useFakeTimers();
    await demarrer({ hotkey: "Super+D" });
    saisir("hotkey", saisie);
    await vi.advanceTimersByTimeAsync(399);
    expect(document.getElementById("r-hotkey-refus").textContent).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    await vider();
    expect(document.getElementById("r-hotkey-refus").textContent).toBe(`${raison} Le raccourci «\u00a0Super+D\u00a0» reste en place.`);
    expect(pont.noms()).not.toContain("appliquer_raccourci");
    expect(pont.noms()).not.toContain("ecrire_reglages");
    // Completed, it is saved and the refusal goes.
    saisir("hotkey", "Ctrl+Alt+F5");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier.hotkey).toBe("Ctrl+Alt+F5");
    expect(document.getElementById("r-hotkey-refus").textContent).toBe("");
  });

  test("un raccourci entier en chemin (« Ctrl+A » vers « Ctrl+Alt+… ») ne remplace pas celui en place", async () => {
    vi.useFakeTimers();
    await demarrer({ hotkey: "Super+D" });
    saisir("hotkey", "Ctrl+A");
    await vi.advanceTimersByTimeAsync(100);
    saisir("hotkey", "Ctrl+Alt");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    // The save still pending writes and puts in force the shortcut of the file.
    expect(pont.arguments_de("appliquer_raccourci")).toEqual([{ libelle: "Super+D" }]);
    expect(fichier.hotkey).toBe("Super+D");
  });

  test("un texte qui n’est pas un nombre est refusé sous le champ, la valeur enregistrée reste", async () => {
    vi.useFakeTimers();
    await demarrer({ history_size: 30 });
    controle("history_size").focus();
    saisir("history_size", "abc");
    controle("history_size").blur();
    expect(document.getElementById("r-history_size-refus").textContent).toBe("«\u00a0abc\u00a0» n’est pas un nombre. La valeur enregistrée reste 30.");
    expect(controle("history_size").value).toBe("30");
    await vi.advanceTimersByTimeAsync(1000);
    expect(pont.noms()).not.toContain("ecrire_reglages");
  });

  test("la confirmation d’un enregistrement n’efface pas le message venu après elle", async () => {
    vi.useFakeTimers();
    await demarrer({}, { appliquer_raccourci: ({ libelle }) => (libelle === "Ctrl+Truc" ? Promise.reject(new Error("Raccourci invalide")) : null) });
    saisir("threads", "6");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(message().textContent).toBe("Réglages enregistrés.");
    // Before the confirmation goes: a refusal, of a shortcut that the file held already.
    await vi.advanceTimersByTimeAsync(500);
    fichier.hotkey = "Ctrl+Truc";
    controle("hotkey").value = "Ctrl+Truc";
    saisir("hotkey", "Ctrl+Truc");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    const refus_affiche = "Réglages enregistrés, mais le raccourci n’a pas pu être posé\u00a0: Raccourci invalide";
    expect(message().textContent).toBe(refus_affiche);
    await vi.advanceTimersByTimeAsync(5000);
    expect([message().textContent, message().classList.contains("message-erreur")]).toEqual([refus_affiche, true]);
  });

  test("écriture refusée : le message d’erreur, la page garde ses valeurs", async () => {
    vi.useFakeTimers();
    await demarrer({}, { ecrire_reglages: refus("Écriture impossible : disque plein") });
    saisir("threads", "6");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    // One label: the page's.
    expect(message().textContent).toBe("Enregistrement impossible\u00a0: disque plein");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.noms()).not.toContain("appliquer_raccourci");
    pont.reponses.ecrire_reglages = ecrire_reglages;
    saisir("end_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier).toMatchObject({ threads: 6, end_beep: false });
  });
  const quitter = async (cle) => {
    controle(cle).blur();
    await vi.advanceTimersByTimeAsync(400);
    await vider();
  };

  test.each([
    ["une virgule", "temperature", "0,5", 0.5, "0,5"],
    ["un point", "temperature", "0.35", 0.35, "0,35"],
    ["une virgule dans un entier", "max_duration_s", "12,5", 13, "13"],
    ["un nombre négatif", "max_duration_s", "-7", 5, "5"],
    ["au-delà du maximum", "beep_frequency_hz", "9000", 8000, "8000"],
    ["des espaces entre les chiffres", "max_duration_s", "3 000", 3000, "3000"],
    ["un seuil avec sa virgule", "silence_threshold", "0,0125", 0.0125, "0,0125"],
  ])("%s : la valeur bornée dans le fichier, et dans le champ une fois quitté", async (_cas, cle, saisie, sauve, affiche) => {
    vi.useFakeTimers();
    await demarrer();
    const champ = controle(cle);
    champ.focus();
    saisir(cle, saisie);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier[cle]).toBe(sauve);
    expect(champ.value).toBe(saisie);
    await quitter(cle);
    expect(champ.value).toBe(affiche);
    expect(message().textContent).toBe("Réglages enregistrés.");
  });

  test("un texte qui n’est pas un nombre n’enregistre rien, et le champ quitté reprend la valeur", async () => {
    vi.useFakeTimers();
    await demarrer({ max_duration_s: 60 });
    controle("max_duration_s").focus();
    for (const texte of ["-", "abc", "1,2,3"]) saisir("max_duration_s", texte);
    await quitter("max_duration_s");
    expect(pont.noms()).not.toContain("ecrire_reglages");
    expect(controle("max_duration_s").value).toBe("60");
  });

  test("« -7 » puis un interrupteur : les deux changements dans le fichier", async () => {
    vi.useFakeTimers();
    await demarrer();
    controle("max_duration_s").focus();
    saisir("max_duration_s", "-7");
    await quitter("max_duration_s");
    saisir("start_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier).toMatchObject({ max_duration_s: 5, start_beep: false });
    expect(message().textContent).toBe("Réglages enregistrés.");
    expect(message().classList.contains("message-erreur")).toBe(false);
  });

  test("les flèches avancent d’un pas, dans les bornes", async () => {
    vi.useFakeTimers();
    await demarrer({ temperature: 0.9, max_duration_s: 10 });
    const touche = (cle, key) => controle(cle).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    controle("temperature").focus();
    for (const _ of [1, 2, 3]) touche("temperature", "ArrowUp");
    expect(controle("temperature").value).toBe("1");
    touche("temperature", "ArrowDown");
    expect(controle("temperature").value).toBe("0,95");
    controle("max_duration_s").focus();
    for (const _ of [1, 2, 3]) touche("max_duration_s", "ArrowDown");
    expect(controle("max_duration_s").value).toBe("5");
    await quitter("max_duration_s");
    expect(fichier).toMatchObject({ temperature: 0.95, max_duration_s: 5 });
    expect(controle("max_duration_s").getAttribute("aria-valuenow")).toBe("5");
  });

  test("un refus du programme nomme le réglage, et le changement suivant enregistre les deux", async () => {
    vi.useFakeTimers();
    await demarrer({ vocabulary: ["Ploërmel", "Saint-Brieuc"] });
    refus_supplementaire = (reglages) => reglages.threads > 12 && refus_a(reglages, "threads", "invalid value: integer `13`, expected at most 12");
    saisir("threads", "13");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(message().textContent).toBe("Enregistrement impossible\u00a0: la valeur de «\u00a0Cœurs utilisés\u00a0» n’est pas acceptée.");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(fichier.threads).toBe(4);

    refus_supplementaire = null;
    saisir("end_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier).toMatchObject({ threads: 13, end_beep: false });
    expect(message().textContent).toBe("Réglages enregistrés.");
  });

  test.each([
    ["une colonne sur la liste de règles", (r) => refus_a(r, "substitutions", "invalid length 1"), "Enregistrement impossible\u00a0: la valeur de «\u00a0Substitutions\u00a0» n’est pas acceptée."],
    ["sans colonne", () => "Argument « reglages » invalide pour « ecrire_reglages » : missing field `reglages`", "Enregistrement impossible\u00a0: le programme n’a pas accepté ces réglages."],
    ["une colonne hors du texte", () => "Argument « reglages » invalide pour « ecrire_reglages » : trailing characters at line 1 column 99999", "Enregistrement impossible\u00a0: le programme n’a pas accepté ces réglages."],
    ["un échec du fichier déjà nommé", () => "Enregistrement impossible : Is a directory", "Enregistrement impossible\u00a0: Is a directory"],
  ])("refus avec %s : jamais le texte du lecteur", async (_cas, refus, texte) => {
    vi.useFakeTimers();
    await demarrer({ substitutions: [{ from: "stp", to: "s’il te plaît", case_sensitive: false }] });
    refus_supplementaire = refus;
    saisir("notifications", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(message().textContent).toBe(texte);
  });

  test("un changement fait pendant qu’un enregistrement attend sa réponse est dans le fichier après les deux", async () => {
    vi.useFakeTimers();
    await demarrer();
    let liberer = null;
    pont.reponses.ecrire_reglages = (args) =>
      liberer ? ecrire_reglages(args) : new Promise((resoudre) => (liberer = () => resoudre(ecrire_reglages(args))));
    const champ = controle("max_duration_s");
    champ.focus();
    saisir("max_duration_s", "200");
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(1);
    saisir("max_duration_s", "300");
    saisir("end_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    // The second save waits for the first one's answer.
    expect(pont.arguments_de("ecrire_reglages")).toHaveLength(1);
    liberer();
    await vider();
    expect(fichier).toMatchObject({ max_duration_s: 300, end_beep: false });
    expect(pont.arguments_de("ecrire_reglages").map((a) => a.reglages.max_duration_s)).toEqual([200, 300]);
    champ.blur();
    expect(champ.value).toBe("300");
    expect(controle("end_beep").checked).toBe(false);
  });

  test("la réponse d’un enregistrement ne défait pas un changement fait pendant qu’il attendait", async () => {
    vi.useFakeTimers();
    await demarrer();
    let liberer = null;
    pont.reponses.ecrire_reglages = (args) =>
      liberer ? ecrire_reglages(args) : new Promise((resoudre) => (liberer = () => resoudre(ecrire_reglages(args))));
    saisir("start_beep", false);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    // Answered before the second change's own timer runs out.
    saisir("notifications", false);
    liberer();
    await vider();
    expect(controle("notifications").checked).toBe(false);
    expect(fichier.notifications).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    await vider();
    expect(fichier).toMatchObject({ start_beep: false, notifications: false });
  });
});

describe("démarrage avec le système", () => {
  async function brancher(reponses) {
    vi.resetModules();
    charger_page();
    pont = installer_pont(reponses);
    section = await import("../src/reglages.js");
    await section.brancher_demarrage();
    return document.getElementById("demarrage");
  }

  function basculer(interrupteur) {
    interrupteur.checked = !interrupteur.checked;
    interrupteur.dispatchEvent(new Event("change"));
  }

  test("lu, activé puis désactivé", async () => {
    let actif = false;
    const interrupteur = await brancher({
      demarrage_automatique: () => actif,
      definir_demarrage_automatique: ({ actif: voulu }) => (actif = voulu),
    });
    expect([interrupteur.checked, interrupteur.disabled]).toEqual([false, false]);
    message().textContent = "avant";
    basculer(interrupteur);
    // Busy, never disabled: a disabled switch would drop the keyboard focus.
    expect([interrupteur.disabled, interrupteur.getAttribute("aria-busy")]).toEqual([false, "true"]);
    expect(message().textContent).toBe("");
    await vider();
    expect(interrupteur.hasAttribute("aria-busy")).toBe(false);
    expect([interrupteur.checked, interrupteur.disabled, actif]).toEqual([true, false, true]);
    basculer(interrupteur);
    await vider();
    expect(pont.arguments_de("definir_demarrage_automatique")).toEqual([{ actif: true }, { actif: false }]);
    expect([interrupteur.checked, actif]).toEqual([false, false]);
  });

  test("changé deux fois pendant une demande : la dernière volonté est demandée ensuite", async () => {
    let actif = false;
    const premiere = en_attente();
    const interrupteur = await brancher({
      demarrage_automatique: () => actif,
      definir_demarrage_automatique: ({ actif: voulu }) => {
        actif = voulu;
        return voulu ? premiere() : false;
      },
    });
    basculer(interrupteur);
    basculer(interrupteur);
    await vider();
    expect(pont.arguments_de("definir_demarrage_automatique")).toEqual([{ actif: true }]);
    premiere.tenir(true);
    await vider();
    expect(pont.arguments_de("definir_demarrage_automatique")).toEqual([{ actif: true }, { actif: false }]);
    expect([interrupteur.checked, interrupteur.hasAttribute("aria-busy"), actif]).toEqual([false, false, false]);
  });

  test("refus du système : son texte, et l’état réel relu", async () => {
    const interrupteur = await brancher({
      demarrage_automatique: false,
      definir_demarrage_automatique: refus("Le système a refusé l'opération : lecture seule"),
    });
    message().classList.add("message-erreur");
    basculer(interrupteur);
    await vider();
    expect(message().textContent).toBe("Le système a refusé l'opération\u00a0: lecture seule");
    expect(message().classList.contains("message-erreur")).toBe(true);
    expect(pont.noms().at(-1)).toBe("demarrage_automatique");
    expect([interrupteur.checked, interrupteur.disabled]).toEqual([false, false]);
  });

  test("état illisible : l’interrupteur reste désactivé", async () => {
    const interrupteur = await brancher({ demarrage_automatique: refus("bus") });
    expect(message().textContent).toBe("L’état du démarrage automatique n’a pas pu être lu.");
    expect(message().classList.contains("message-erreur")).toBe(false);
    expect(interrupteur.disabled).toBe(true);
  });
});

describe("problèmes de dictée", () => {
  test("l’événement s’affiche sous l’en-tête, le suivant le remplace, le bouton le masque", async () => {
    vi.resetModules();
    charger_page();
    pont = installer_pont();
    section = await import("../src/reglages.js");
    await section.ecouter_problemes();
    expect(pont.ecoutes()).toEqual(["dictee-probleme"]);
    const bandeau = document.getElementById("probleme");
    expect(bandeau.hidden).toBe(true);
    message().textContent = "Réglages enregistrés.";
    pont.emettre("dictee-probleme", "Le microphone n’a capté aucun son.");
    expect([bandeau.hidden, bandeau.textContent.trim()]).toEqual([false, "Le microphone n’a capté aucun son."]);
    expect(message().textContent).toBe("Réglages enregistrés.");
    pont.emettre("dictee-probleme", "Engine failed: boom");
    expect(bandeau.textContent.trim()).toBe("Engine failed: boom");
    document.getElementById("probleme-masquer").click();
    expect(bandeau.hidden).toBe(true);
  });
});
