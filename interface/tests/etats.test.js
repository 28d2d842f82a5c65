import { describe, expect, test } from "vitest";
import { taille_lisible, libelle_etat_modele, data_etat_modele } from "../src/modeles.js";
import { libelle_etat_moteur, data_etat_moteur, note_mesure_moteur } from "../src/moteurs.js";
import { etat_modele, etat_moteur } from "./page_factice.js";

describe("taille_lisible", () => {
  test.each([
    [487_601_000, "488 Mo"],
    [1_624_000_000, "1,62 Go"],
    [999_600_000, "1\u202f000 Mo"],
    [999_499_999, "999 Mo"],
    [999_999_999, "1\u202f000 Mo"],
    [1_000_000_000, "1,00 Go"],
    [9_793_438, "10 Mo"],
    [500_000, "1 Mo"],
    [0, "0 Mo"],
    [1_533_763_059, "1,53 Go"],
    [3_095_033_483, "3,10 Go"],
  ])("%d octets → %s", (octets, texte) => {
    expect(taille_lisible(octets)).toBe(texte);
  });
});

describe("état d’une carte de modèle", () => {
  const aucun = new Set();
  test.each([
    ["absent", {}, aucun, "Absent", "absent"],
    ["partiel à 25 %", { octets_locaux: 121_900_491, reprise_possible: true }, aucun, "Interrompu à 24 %", "partiel"],
    ["partiel au quart exact", { taille_attendue: 400, octets_locaux: 100, reprise_possible: true }, aucun, "Interrompu à 25 %", "partiel"],
    ["partiel sans arrondi flottant", { taille_attendue: 100, octets_locaux: 29, reprise_possible: true }, aucun, "Interrompu à 29 %", "partiel"],
    ["complet", { octets_locaux: 487_601_967, complet: true }, aucun, "Téléchargé, non vérifié", "present"],
    ["vérifié", { octets_locaux: 487_601_967, complet: true, verifie: true }, aucun, "Vérifié", "verifie"],
    ["en téléchargement", { octets_locaux: 10, reprise_possible: true }, new Set(["small"]), "Téléchargement…", "partiel"],
    ["utilisé, quel que soit son fichier", { actif: true, octets_locaux: 10, reprise_possible: true }, new Set(["small"]), "Utilisé", "partiel"],
    ["utilisé et absent", { actif: true }, aucun, "Utilisé", "absent"],
  ])("%s", (_cas, champs, en_cours, libelle, etat) => {
    const modele = etat_modele("small", champs);
    expect(libelle_etat_modele(modele, en_cours)).toBe(libelle);
    expect(data_etat_modele(modele)).toBe(etat);
  });
});

describe("état d’une carte de programme", () => {
  test.each([
    ["à télécharger, même choisi", {}, null, "À télécharger, 10 Mo", "absent"],
    ["en installation", {}, "linux-x64-cpu", "Installation…", "absent"],
    ["installé et utilisé", { installe: true, acceleration_chargee: ["CPU"] }, null, "Utilisé", "verifie"],
    ["installé, non choisi", { installe: true, actif: false, acceleration_chargee: ["CPU"] }, null, "Installé", "present"],
    ["installé, aucune bibliothèque chargée", { installe: true }, null, "Ne démarre pas", "alerte"],
    ["fourni, non installé", { embarque: true, actif: false }, null, "Fourni", "absent"],
    ["fourni et installé", { embarque: true, installe: true, actif: false, acceleration_chargee: ["CPU"] }, null, "Fourni", "present"],
    ["indisponible", { disponible: false, actif: false, indisponible_parce_que: "Non publié." }, null, "Indisponible", "absent"],
    ["installé, accélération non confirmée", { installe: true, acceleration_chargee: ["CPU"], acceleration_confirmee: false }, null, "Ne démarre pas", "alerte"],
    ["installé, accélération confirmée", { installe: true, acceleration_chargee: ["CUDA"], acceleration_confirmee: true }, null, "Utilisé", "verifie"],
  ])("%s", (_cas, champs, en_installation, libelle, etat) => {
    const moteur = etat_moteur(champs);
    expect(libelle_etat_moteur(moteur, en_installation)).toBe(libelle);
    expect(data_etat_moteur(moteur)).toBe(etat);
  });

  test.each([
    ["non installé", {}, null],
    [
      "installé sans rien de chargé",
      { installe: true },
      { texte: "Le programme de transcription ne démarre pas sur cette machine. Il lui manque sans doute une bibliothèque du système.", alerte: false },
    ],
    [
      "accélération attendue absente",
      { installe: true, acceleration_chargee: ["CPU"], acceleration_confirmee: false },
      {
        texte: "L’accélération ne se charge pas sur cette machine\u00a0: le calcul retombe sur le processeur. Mesuré, chargé\u00a0: CPU.",
        alerte: true,
      },
    ],
    [
      "rien de chargé et accélération absente",
      { installe: true, acceleration_confirmee: false },
      { texte: "Le programme de transcription ne démarre pas sur cette machine. Il lui manque sans doute une bibliothèque du système.", alerte: true },
    ],
    ["mesure normale", { installe: true, acceleration_chargee: ["CPU", "BLAS"] }, { texte: "Mesuré à l’instant, chargé\u00a0: CPU, BLAS.", alerte: false }],
  ])("note : %s", (_cas, champs, note) => {
    expect(note_mesure_moteur(etat_moteur(champs))).toEqual(note);
  });
});
