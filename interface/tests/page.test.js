import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const HTML = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8");

// Inert copies of the page's parts: a template neither loads nor runs scripts.
function partie(balise) {
  const modele = document.createElement("template");
  modele.innerHTML = HTML.match(new RegExp(`<${balise}>([\\s\\S]*)</${balise}>`))[1];
  return modele.content;
}

function charger_page() {
  document.body.innerHTML = "";
  document.body.append(partie("body"));
}

// The shell's window service: answers or refuses each command by name.
function installer_pont(refus = {}) {
  const appels = [];
  window.webkit = {
    messageHandlers: {
      zelto: {
        postMessage({ commande }) {
          appels.push(commande);
          return refus[commande] ? Promise.reject(new Error(refus[commande])) : Promise.resolve(null);
        },
      },
    },
  };
  return appels;
}

const attendre_les_reponses = () => new Promise((r) => setTimeout(r, 0));

function presser(element, bouton = 0) {
  element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: bouton }));
}

let fenetre;
beforeEach(async () => {
  vi.resetModules();
  charger_page();
  fenetre = await import("../src/fenetre.js");
});
afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe("header buttons", () => {
  it("minimise and hide the window", async () => {
    const appels = installer_pont();
    fenetre.brancher_boutons_fenetre();
    document.getElementById("reduire").click();
    document.getElementById("fermer").click();
    await attendre_les_reponses();
    expect(appels).toEqual(["shell:window|minimize", "shell:window|hide"]);
  });

  it("write a refusal to the console only", async () => {
    installer_pont({
      "shell:window|minimize": "shell:window|minimize refusée",
      "shell:window|hide": "fenêtre introuvable",
    });
    const console_erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    fenetre.brancher_boutons_fenetre();
    const avant = document.body.innerHTML;
    document.getElementById("reduire").click();
    document.getElementById("fermer").click();
    await attendre_les_reponses();
    expect(console_erreur.mock.calls).toEqual([
      ["Action « reduire » refusee ou en echec :", "shell:window|minimize refusée"],
      ["Action « fermer » refusee ou en echec :", "fenêtre introuvable"],
    ]);
    expect(document.body.innerHTML).toBe(avant);
  });
});

describe("drag region", () => {
  it("drags from the band and its brand, never from a control", async () => {
    const appels = installer_pont();
    fenetre.brancher_glisser();
    presser(document.querySelector(".bandeau"));
    presser(document.querySelector(".nom"));
    expect(appels).toEqual(["shell:window|start_dragging", "shell:window|start_dragging"]);

    presser(document.querySelector("#fermer svg line"));
    presser(document.getElementById("reduire"));
    presser(document.querySelector(".commandes"));
    presser(document.querySelector(".bandeau"), 2);
    presser(document.querySelector(".panneau"));
    presser(document.getElementById("avances"));
    expect(appels).toHaveLength(2);
  });
});

describe("start-up", () => {
  it("starts every step in order, whatever the others do", async () => {
    const { demarrer } = await import("../src/demarrage.js");
    const console_erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    const ordre = [];
    const etapes = [
      function lente() {
        ordre.push("lente");
        return new Promise(() => {});
      },
      function jette() {
        ordre.push("jette");
        throw new Error("a");
      },
      async function rejette() {
        ordre.push("rejette");
        throw "b";
      },
      function derniere() {
        ordre.push("derniere");
      },
    ];
    demarrer(etapes);
    expect(ordre).toEqual(["lente", "jette", "rejette", "derniere"]);
    await attendre_les_reponses();
    expect(console_erreur.mock.calls.map((c) => c[0])).toEqual([
      "Demarrage « jette » en echec :",
      "Demarrage « rejette » en echec :",
    ]);
  });
});

describe("document", () => {
  it("has the fixed structure that the sections fill", () => {
    expect(HTML).toMatch(/^<!doctype html>\n<html lang="fr">\n/);
    const tete = partie("head");
    expect(tete.querySelector("meta[charset]").getAttribute("charset")).toBe("UTF-8");
    expect(tete.querySelector("meta[name=viewport]").content).toBe("width=device-width, initial-scale=1.0");
    expect(tete.querySelector("title").textContent).toBe("Zelto");
    const corps = [...document.body.children].map((e) => e.tagName.toLowerCase() + "." + e.className);
    expect(corps).toEqual(["header.bandeau", "div.probleme", "main.panneau"]);
    expect(document.querySelector(".bandeau").hasAttribute("data-glisser")).toBe(true);
    expect(document.querySelector(".commandes").hasAttribute("data-non-glisser")).toBe(true);
    expect(document.getElementById("etat").textContent).toBe("Prêt");
    expect(document.getElementById("etat").getAttribute("role")).toBe("status");
    for (const [id, libelle] of [
      ["reduire", "Réduire la fenêtre"],
      ["fermer", "Fermer la fenêtre"],
    ]) {
      const bouton = document.getElementById(id);
      expect(bouton.getAttribute("aria-label")).toBe(libelle);
      expect(bouton.getAttribute("type")).toBe("button");
      expect(bouton.classList.contains("commande")).toBe(true);
    }

    const panneau = [...document.querySelector(".panneau").children].map((e) => e.tagName.toLowerCase());
    expect(panneau).toEqual(["section", "section", "footer"]);
    const ids = [...document.querySelectorAll(".panneau [id]")].map((e) => e.id);
    expect(ids).toEqual([
      "titre-modeles", "moteurs", "modeles", "message-modeles",
      "titre-reglages", "avances", "note-avances", "demarrage", "demarrage-aide",
      "reglages", "vocabulaire", "substitutions", "historique", "message-reglages",
      "mesures", "version", "plateforme", "injection", "chemin-reglages", "signature",
    ]);
    for (const id of ["moteurs", "modeles", "reglages", "vocabulaire", "substitutions", "historique", "signature"])
      expect(document.getElementById(id).childNodes).toHaveLength(0);
    for (const id of ["message-modeles", "message-reglages"]) {
      const zone = document.getElementById(id);
      expect(zone.className).toBe("message");
      expect(zone.getAttribute("role")).toBe("status");
      expect(zone.childNodes).toHaveLength(0);
    }
    for (const id of ["version", "plateforme", "injection", "chemin-reglages"])
      expect(document.getElementById(id).textContent).toBe("...");
    expect(document.getElementById("note-avances").hidden).toBe(true);
    expect(document.getElementById("demarrage").disabled).toBe(true);
    expect(document.querySelector(".corps").textContent).toBe(
      "Pour transformer votre voix en texte, Zelto a besoin de deux choses\u00a0: un petit programme qui fait le calcul, " +
        "et un modèle qui connaît la langue. Les deux restent sur votre ordinateur, et aucun enregistrement n’en sort.",
    );
    expect([...document.querySelectorAll(".corps strong")].map((e) => e.textContent)).toEqual(["programme", "modèle"]);
    expect([...document.querySelectorAll("h3.sous-section")].map((e) => e.textContent)).toEqual([
      "Sur quoi l’ordinateur calcule",
      "Modèles de langue",
    ]);
    // "moteur" is never shown: the page names the engine "programme".
    expect(document.body.textContent.toLowerCase()).not.toContain("moteur");
  });

  it("has no inline script and loads one module", () => {
    expect(HTML.match(/<script/gi)).toHaveLength(1);
    const scripts = [...partie("head").querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    expect(scripts[0].type).toBe("module");
    expect(scripts[0].getAttribute("src")).toBe("/src/main.js");
    expect(scripts[0].textContent).toBe("");
  });
});
