import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in for the shell's script message handler: answers each command
// from a table (a function of the arguments, or a rejection).
function installer_pont(reponses = {}) {
  const appels = [];
  let prochain_id = 1;
  const defaut = {
    "shell:event|listen": () => prochain_id++,
    "shell:event|unlisten": () => null,
  };
  window.webkit = {
    messageHandlers: {
      zelto: {
        postMessage(message) {
          appels.push(structuredClone(message));
          const reponse = reponses[message.commande] ?? defaut[message.commande];
          if (!reponse) return Promise.reject(new Error(`Commande inconnue : ${message.commande}`));
          return Promise.resolve().then(() => reponse(message.arguments));
        },
      },
    },
  };
  return appels;
}

let pont;
beforeEach(async () => {
  vi.resetModules();
  pont = await import("../src/pont.js");
});
afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("sends the command and its arguments and gives back the JSON value", async () => {
    const appels = installer_pont({ lire_reglages: () => ({ hotkey: "Ctrl+Alt+Espace", langue: "fr" }) });
    await expect(pont.invoke("lire_reglages")).resolves.toEqual({ hotkey: "Ctrl+Alt+Espace", langue: "fr" });
    await pont.invoke("ecrire_reglages", { reglages: { texte: "déjà « vu »" } }).catch(() => {});
    expect(appels).toEqual([
      { commande: "lire_reglages", arguments: {} },
      { commande: "ecrire_reglages", arguments: { reglages: { texte: "déjà « vu »" } } },
    ]);
  });

  it.each([
    ["an Error, as WebKit rejects", () => Promise.reject(new Error("Modèle inconnu : grand")), "Modèle inconnu\u00a0: grand"],
    ["a plain string", () => Promise.reject("Téléchargement déjà en cours"), "Téléchargement déjà en cours"],
    ["another value", () => Promise.reject(42), "42"],
    [
      "a synchronous throw",
      () => {
        throw new TypeError("message non clonable");
      },
      "message non clonable",
    ],
  ])("turns %s into the plain error text", async (_cas, postMessage, texte) => {
    window.webkit = { messageHandlers: { zelto: { postMessage } } };
    const erreur = await pont.invoke("telecharger_modele", { nom: "grand" }).catch((e) => e);
    expect(erreur).toBe(texte);
  });

  it("rejects with a text when the page runs without the shell", async () => {
    const erreur = await pont.invoke("lire_reglages").catch((e) => e);
    expect(typeof erreur).toBe("string");
    expect(erreur.length).toBeGreaterThan(0);
  });
});

describe("espaces_francaises", () => {
  it.each([
    ["Le modèle « small » n’existe pas.", "Le modèle «\u00a0small\u00a0» n’existe pas."],
    ["Écriture impossible : disque plein ; réessayez !", "Écriture impossible\u00a0: disque plein\u00a0; réessayez\u00a0!"],
    ["Vraiment ?", "Vraiment\u00a0?"],
    // Not punctuation of a sentence: an address, a time, a path are kept.
    ["https://127.0.0.1:8443/a?b=1 10:30 /tmp/x:y", "https://127.0.0.1:8443/a?b=1 10:30 /tmp/x:y"],
    ["déjà\u00a0: insécable", "déjà\u00a0: insécable"],
  ])("%s", (texte, attendu) => {
    expect(pont.espaces_francaises(texte)).toBe(attendu);
  });
});

describe("listen", () => {
  it("delivers the events of its name until unlisten", async () => {
    const appels = installer_pont();
    const recus = [];
    const autres = [];
    const arreter = await pont.listen("modele-progression", (e) => recus.push(e));
    await pont.listen("moteur-progression", (e) => autres.push(e));
    expect(appels.slice(0, 2)).toEqual([
      { commande: "shell:event|listen", arguments: { evenement: "modele-progression" } },
      { commande: "shell:event|listen", arguments: { evenement: "moteur-progression" } },
    ]);

    window.__zelto_evenement("modele-progression", { nom: "petit", octets: 10, total: 20 });
    window.__zelto_evenement("dictee-probleme", "Aucun son");
    expect(recus).toEqual([{ evenement: "modele-progression", payload: { nom: "petit", octets: 10, total: 20 } }]);
    expect(autres).toEqual([]);

    await arreter();
    expect(appels[2]).toEqual({ commande: "shell:event|unlisten", arguments: { evenement: "modele-progression", id: 1 } });
    window.__zelto_evenement("modele-progression", { nom: "petit", octets: 20, total: 20 });
    expect(recus).toHaveLength(1);
    await arreter();
    expect(appels).toHaveLength(3);
  });

  it("gives each handler of one name the event, even when one of them throws", async () => {
    installer_pont();
    const console_erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    const recus = [];
    await pont.listen("dictee-probleme", () => {
      throw new Error("bogue");
    });
    const arreter = await pont.listen("dictee-probleme", (e) => recus.push(e.payload));
    window.__zelto_evenement("dictee-probleme", "Le micro n’a rien capté.");
    expect(recus).toEqual(["Le micro n’a rien capté."]);
    expect(console_erreur).toHaveBeenCalledTimes(1);

    // Stopping one handler leaves the other in place.
    await arreter();
    window.__zelto_evenement("dictee-probleme", "encore");
    expect(recus).toHaveLength(1);
    expect(console_erreur).toHaveBeenCalledTimes(2);
  });

  it("hears an event that arrives before the shell's answer", async () => {
    let repondre;
    installer_pont({ "shell:event|listen": () => new Promise((r) => (repondre = r)) });
    const recus = [];
    const en_cours = pont.listen("moteur-progression", (e) => recus.push(e.payload));
    await vi.waitFor(() => expect(repondre).toBeTypeOf("function"));
    window.__zelto_evenement("moteur-progression", 1);
    repondre(7);
    await en_cours;
    expect(recus).toEqual([1]);
  });

  it("rejects with the shell's text and keeps no handler when refused", async () => {
    installer_pont({
      "shell:event|listen": () => {
        throw new Error("shell:event|listen refusée");
      },
    });
    const rappel = vi.fn();
    await expect(pont.listen("dictee-probleme", rappel)).rejects.toBe("shell:event|listen refusée");
    window.__zelto_evenement("dictee-probleme", "x");
    expect(rappel).not.toHaveBeenCalled();
  });
});

describe("fenetre_courante", () => {
  it("is the window main, with its three shell commands", async () => {
    const appels = installer_pont({
      "shell:window|minimize": () => null,
      "shell:window|hide": () => null,
      "shell:window|start_dragging": () => null,
    });
    const fenetre = pont.fenetre_courante();
    expect(fenetre.label).toBe("main");
    await fenetre.minimize();
    await fenetre.hide();
    await fenetre.startDragging();
    expect(appels.map((a) => a.commande)).toEqual([
      "shell:window|minimize",
      "shell:window|hide",
      "shell:window|start_dragging",
    ]);
    expect(appels.every((a) => Object.keys(a.arguments).length === 0)).toBe(true);
  });
});
