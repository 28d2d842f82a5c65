// A fake of the shell's side of the command bridge, under the page's real
// client: commands answer from a table, events go through the same entry
// point that the shell calls.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { vi } from "vitest";

const corps_page = readFileSync(resolve(__dirname, "../index.html"), "utf8").match(/<body>([\s\S]*)<\/body>/)[1];

export function charger_page() {
  document.body.innerHTML = corps_page;
}

export function refus(texte) {
  return () => Promise.reject(new Error(texte));
}

// A call whose answer the test gives later.
export function en_attente() {
  let tenir, lacher;
  const promesse = new Promise((resoudre, rejeter) => {
    tenir = resoudre;
    lacher = rejeter;
  });
  const reponse = () => promesse;
  reponse.tenir = tenir;
  reponse.lacher = (texte) => lacher(new Error(texte));
  return reponse;
}

export function installer_pont(reponses = {}) {
  let prochain_ecouteur = 1;
  const pont = {
    appels: [],
    reponses: {
      "shell:event|listen": () => prochain_ecouteur++,
      ...reponses,
    },
    postMessage({ commande, arguments: args }) {
      pont.appels.push({ commande, args: structuredClone(args) });
      const reponse = pont.reponses[commande];
      if (reponse === undefined) return Promise.reject(new Error(`commande non prévue : ${commande}`));
      try {
        return Promise.resolve(typeof reponse === "function" ? reponse(args) : structuredClone(reponse));
      } catch (erreur) {
        return Promise.reject(erreur);
      }
    },
    emettre(evenement, payload) {
      window.__zelto_evenement(evenement, payload);
    },
    noms() {
      return pont.appels.map((appel) => appel.commande);
    },
    arguments_de(commande) {
      return pont.appels.filter((appel) => appel.commande === commande).map((appel) => appel.args);
    },
    ecoutes() {
      return pont.arguments_de("shell:event|listen").map((args) => args.evenement);
    },
  };
  window.webkit = { messageHandlers: { zelto: pont } };
  return pont;
}

// Every answer of the fake is an already settled promise, so draining the
// microtask queue lets every chain of awaits that depends on them finish.
export async function vider() {
  for (let i = 0; i < 100; i++) await Promise.resolve();
}

export function silence_console() {
  for (const niveau of ["error", "log"]) vi.spyOn(console, niveau).mockImplementation(() => {});
}

export function defauts_reglages() {
  return {
    hotkey: "Ctrl+Alt+Space",
    microphone: "",
    min_duration_ms: 300,
    max_duration_s: 120,
    silence_threshold: 0.01,
    start_beep: true,
    end_beep: true,
    beep_frequency_hz: 880,
    beep_duration_ms: 80,
    pause_media: false,
    model: "small",
    language: "auto",
    threads: 4,
    temperature: 0,
    live_transcription: false,
    compute: "linux-x64-cpu",
    injection_delay_ms: 0,
    auto_enter: false,
    leading_space: false,
    auto_capitalize: true,
    french_typography: true,
    copy_to_clipboard: false,
    substitutions: [],
    vocabulary: [],
    notifications: true,
    history_size: 0,
    auto_update: true,
    log_level: "info",
    show_advanced: false,
  };
}

export function etat_modele(identifiant, champs = {}) {
  const fiches = {
    small: ["Small", "Le plus rapide.", 487601967],
    medium: ["Medium", "Le bon compromis.", 1533763059],
    "large-v3": ["Large v3", "Le plus précis.", 3095033483],
  };
  const [nom, description, taille] = fiches[identifiant];
  return {
    identifiant,
    nom,
    description,
    taille_attendue: taille,
    octets_locaux: 0,
    complet: false,
    verifie: false,
    reprise_possible: false,
    actif: false,
    en_cours: false,
    ...champs,
  };
}

// The model cards as the tests read them.
export const carte = (id) => document.getElementById(`modele-${id}`);
export const etat_carte = (id) => carte(id).querySelector(".modele-etat");
export const boutons = (id) => [...carte(id).querySelectorAll(".modele-actions button")].map((b) => b.textContent);
export const bouton = (id, texte) => [...carte(id).querySelectorAll(".modele-actions button")].find((b) => b.textContent === texte);
export const barre = (id) => document.getElementById(`progression-${id}`);
export const message = () => document.getElementById("message-modeles");
export const radios = () => [...document.querySelectorAll('input[name="modele"]')];

export function trois_modeles(champs = {}) {
  return ["small", "medium", "large-v3"].map((id) => etat_modele(id, champs[id]));
}

export function etat_moteur(champs = {}) {
  return {
    identifiant: "linux-x64-cpu",
    nom: "Le processeur",
    description: "Fonctionne sur toutes les machines.",
    taille_attendue: 9793438,
    installe: false,
    embarque: false,
    actif: true,
    acceleration_chargee: [],
    acceleration_confirmee: null,
    disponible: true,
    indisponible_parce_que: "",
    chemin: "/donnees/moteurs/linux-x64-cpu/whisper-cli",
    en_cours: false,
    ...champs,
  };
}

// A fresh page with one panel's module started on the fake bridge.
export async function ouvrir_panneau(module, initialiser, reponses) {
  vi.resetModules();
  charger_page();
  const pont = installer_pont(reponses);
  await (await import(`../src/${module}.js`))[initialiser]();
  return pont;
}
