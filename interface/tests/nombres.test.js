import { describe, expect, test } from "vitest";
import { borner, ecrire_nombre, entier_lisible, lire_nombre, pas_suivant } from "../src/nombres.js";
import { defaut_raccourci } from "../src/raccourci.js";
import { avec_libelle } from "../src/messages.js";
import { groupes_reglages } from "../src/reglages.js";

const champs_nombres = groupes_reglages.flatMap((groupe) => groupe.champs).filter((champ) => champ.type === "nombre");
const champ = (cle) => champs_nombres.find((c) => c.cle === cle);

describe("lecture d’un nombre saisi", () => {
  test.each([
    ["0,5", 0.5],
    ["0.5", 0.5],
    ["12,5", 12.5],
    [",5", 0.5],
    ["12,", 12],
    ["-7", -7],
    ["−7", -7],
    ["+3", 3],
    [" 42 ", 42],
    ["3 600", 3600],
    ["3\u202f600,25", 3600.25],
    ["", 0],
    ["   ", 0],
    ["-", undefined],
    ["abc", undefined],
    ["1,2,3", undefined],
    ["1.2,3", undefined],
    ["1e3", undefined],
    ["Infinity", undefined],
    ["0x10", undefined],
    ["12a", undefined],
  ])("%j donne %j", (texte, attendu) => {
    expect(lire_nombre(texte)).toBe(attendu);
  });

  test.each([
    [0.5, "0,5"],
    [120, "120"],
    [0.005, "0,005"],
    [1e-7, "0,0000001"],
    [3600, "3600"],
  ])("%j s’écrit %j et se relit", (nombre, texte) => {
    expect(ecrire_nombre(nombre)).toBe(texte);
    expect(lire_nombre(texte)).toBe(nombre);
  });
});

describe("bornes des champs", () => {
  // Every number field of the table, at and beyond both of its bounds.
  test.each(champs_nombres.map((c) => [c.cle, c]))("%s", (_cle, c) => {
    expect(borner(c, c.min)).toBe(c.min);
    expect(borner(c, c.max)).toBe(c.max);
    expect(borner(c, c.min - 7)).toBe(c.min);
    expect(borner(c, -Infinity)).toBe(c.min);
    expect(borner(c, c.max + 0.5)).toBe(c.max);
    expect(borner(c, Infinity)).toBe(c.max);
    expect(borner(c, Number.NaN)).toBe(c.min);
    expect(borner(c, undefined)).toBe(c.min);
  });

  test.each([
    ["max_duration_s", 12.5, 13],
    ["max_duration_s", 12.4, 12],
    ["max_duration_s", -7, 5],
    ["history_size", 0.4, 0],
    ["threads", 0, 1],
    ["temperature", 0.35, 0.35],
    ["silence_threshold", 0.0125, 0.0125],
    ["temperature", -0.5, 0],
  ])("%s : %j devient %j", (cle, nombre, attendu) => {
    expect(borner(champ(cle), nombre)).toBe(attendu);
  });

  test.each([
    ["temperature", 0.05, 1, 0.1],
    ["temperature", 0.1, 1, 0.15],
    ["temperature", 1, 1, 1],
    ["temperature", 0.02, -1, 0],
    ["max_duration_s", 120, 1, 125],
    ["max_duration_s", 5, -1, 5],
    ["silence_threshold", 0.01, 1, 0.015],
  ])("%s : un pas depuis %j dans le sens %j donne %j", (cle, depart, sens, attendu) => {
    expect(pas_suivant(champ(cle), depart, sens)).toBe(attendu);
  });
});

describe("entiers écrits à la française", () => {
  test.each([
    [0, "0"],
    [999, "999"],
    [1000, "1\u202f000"],
    [5512, "5\u202f512"],
    [1234567, "1\u202f234\u202f567"],
    [999.6, "1\u202f000"],
  ])("%d → %s", (nombre, texte) => {
    expect(entier_lisible(nombre)).toBe(texte);
  });
});

describe("forme d’un raccourci", () => {
  test.each([
    ["Ctrl+Alt+Space", null],
    ["ctrl+alt+space", null],
    ["F9", null],
    [" maj + win + a ", null],
    ["Ctrl++A", null],
    ["CommandOrControl+Option+Cmd+Meta+Command+Super+Shift+Control+CmdOrCtrl+x", null],
    ["", "Le raccourci est vide."],
    [" + + ", "Le raccourci est vide."],
    ["Ctrl+Alt+", "Il manque la touche après «\u00a0Ctrl+Alt\u00a0»."],
    ["Ctrl", "Il manque la touche après «\u00a0Ctrl\u00a0»."],
    ["Ctrl + Maj +", "Il manque la touche après «\u00a0Ctrl+Maj\u00a0»."],
    ["A+B", "«\u00a0A\u00a0» ne peut pas précéder «\u00a0B\u00a0»\u00a0: avant la touche, seuls Ctrl, Alt, Maj et Super sont possibles."],
    ["Ctrl+Espace+F1", "«\u00a0Espace\u00a0» ne peut pas précéder «\u00a0F1\u00a0»\u00a0: avant la touche, seuls Ctrl, Alt, Maj et Super sont possibles."],
    // Only ASCII letters change case, as on the native side.
    ["CONTRÔLE+A", "«\u00a0CONTRÔLE\u00a0» ne peut pas précéder «\u00a0A\u00a0»\u00a0: avant la touche, seuls Ctrl, Alt, Maj et Super sont possibles."],
  ])("« %s »", (texte, defaut) => {
    expect(defaut_raccourci(texte)).toBe(defaut);
  });
});

describe("libellé d’un échec", () => {
  test.each([
    ["Téléchargement", "Téléchargement impossible : le serveur est introuvable.", "Téléchargement impossible : le serveur est introuvable."],
    ["Téléchargement", "Téléchargement interrompu.", "Téléchargement interrompu."],
    ["Suppression", "Suppression refusée : Permission denied", "Suppression refusée : Permission denied"],
    ["Choix du modèle", "Téléchargement interrompu.", "Choix du modèle\u00a0: Téléchargement interrompu."],
    ["Enregistrement impossible", "Écriture impossible : plus de place sur le disque.", "Enregistrement impossible\u00a0: plus de place sur le disque."],
    ["Enregistrement impossible", "Écriture impossible\u00a0: dossier en lecture seule.", "Enregistrement impossible\u00a0: dossier en lecture seule."],
    ["Enregistrement impossible", "Enregistrement impossible : Is a directory", "Enregistrement impossible : Is a directory"],
    ["Copie impossible", "Refusé par le navigateur", "Copie impossible\u00a0: Refusé par le navigateur"],
  ])("%s, « %s »", (libelle, texte, attendu) => {
    expect(avec_libelle(libelle, texte)).toBe(attendu);
  });
});
