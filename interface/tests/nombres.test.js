import { describe, expect, test } from "vitest";
import { borner, ecrire_nombre, lire_nombre, pas_suivant } from "../src/nombres.js";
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
