// Language models panel: one card per catalogue model, downloads with their
// progress, resume, stop, verification and deletion.
import { invoke, listen, texte_erreur } from "./pont.js";
import { element, creer_bouton, parcourir_sans_choisir } from "./dom.js";
import { afficher_message_modeles, amener_message_modeles, avec_libelle } from "./messages.js";
import { entier_lisible } from "./nombres.js";

let modeles_page = [];
// Every download the card shows as running: those this page started, by a
// button or by a choice, and those it found running when it loaded.
const telechargements_en_cours = new Set();
// Those it found: their end comes as "modele-fin", not as an answer.
const telechargements_trouves = new Set();
// The model this page is choosing: its radio stays selected meanwhile.
let choix_attendu = null;

// Decimal units, written the French way ("1,53 Go"); the unit is chosen
// before rounding, so 999.6 MB reads 1 000 Mo.
export function taille_lisible(octets) {
  const mega = octets / 1_000_000;
  if (mega >= 1000) return `${(mega / 1000).toFixed(2).replace(".", ",")} Go`;
  return `${entier_lisible(mega)} Mo`;
}

export function libelle_etat_modele(modele, en_cours = telechargements_en_cours) {
  if (modele.actif) return "Utilisé";
  if (en_cours.has(modele.identifiant)) return "Téléchargement…";
  if (modele.verifie) return "Vérifié";
  if (modele.complet) return "Téléchargé, non vérifié";
  if (modele.reprise_possible) {
    // Whole-number arithmetic first: 29 / 100 * 100 is 28.999… in floating point.
    return `Interrompu à ${Math.floor((modele.octets_locaux * 100) / modele.taille_attendue)} %`;
  }
  return "Absent";
}

export function data_etat_modele(modele) {
  if (modele.verifie) return "verifie";
  if (modele.complet) return "present";
  if (modele.reprise_possible) return "partiel";
  return "absent";
}

// Runs one action of the panel; its failure is shown with the action's label.
export async function action_modeles(action, libelle) {
  afficher_message_modeles("");
  try {
    await action();
  } catch (erreur) {
    afficher_message_modeles(avec_libelle(libelle, texte_erreur(erreur)), true);
    console.error(libelle, erreur);
  }
  amener_message_modeles();
}

// Takes a list of states, with the downloads that the native side runs for
// another page (one loaded before a reload, say).
function prendre_modeles(liste) {
  modeles_page = liste;
  for (const modele of liste) {
    const id = modele.identifiant;
    if (modele.en_cours && !telechargements_en_cours.has(id)) {
      telechargements_en_cours.add(id);
      telechargements_trouves.add(id);
    } else if (!modele.en_cours && telechargements_trouves.delete(id)) {
      telechargements_en_cours.delete(id);
    }
  }
}

export async function recharger_modeles() {
  prendre_modeles(await invoke("etat_modeles"));
  rendre_modeles();
}

function choisir_modele(modele) {
  const id = modele.identifiant;
  // A model still to fetch is downloaded first: the choice shows as that
  // download, with its bar and "Arrêter", and no other choice starts meanwhile.
  const telechargement = !modele.complet;
  choix_attendu = id;
  if (telechargement) telechargements_en_cours.add(id);
  rendre_modeles();
  return action_modeles(async () => {
    try {
      afficher_message_modeles(`${modele.nom}\u00a0: préparation…`);
      prendre_modeles(await invoke("choisir_modele", { identifiant: id }));
      afficher_message_modeles(`${modele.nom} est maintenant utilisé.`);
    } finally {
      choix_attendu = null;
      if (telechargement) telechargements_en_cours.delete(id);
      // A refused choice must not leave its radio selected.
      rendre_modeles();
    }
  }, "Choix du modèle");
}

export async function telecharger_depuis_page(identifiant) {
  telechargements_en_cours.add(identifiant);
  rendre_modeles();
  await action_modeles(async () => {
    try {
      await invoke("telecharger_modele", { identifiant });
    } finally {
      telechargements_en_cours.delete(identifiant);
      await recharger_modeles();
    }
  }, "Téléchargement");
}

function arreter(identifiant) {
  return action_modeles(() => invoke("interrompre_modele", { identifiant }), "Arrêt");
}

function verifier(modele) {
  return action_modeles(async () => {
    try {
      afficher_message_modeles(`Vérification de ${modele.nom} en cours…`);
      await invoke("verifier_modele", { identifiant: modele.identifiant });
      afficher_message_modeles(`${modele.nom}\u00a0: empreinte conforme.`);
    } finally {
      await recharger_modeles();
    }
  }, "Vérification");
}

function supprimer(identifiant) {
  return action_modeles(async () => {
    await invoke("supprimer_modele", { identifiant });
    await recharger_modeles();
  }, "Suppression");
}

function boutons_modele(modele, en_cours) {
  const id = modele.identifiant;
  if (en_cours) return [creer_bouton("Arrêter", () => arreter(id))];
  const boutons = [];
  if (!modele.complet) {
    boutons.push(creer_bouton(modele.reprise_possible ? "Reprendre" : "Télécharger", () => telecharger_depuis_page(id), { principal: true }));
  } else {
    boutons.push(creer_bouton("Vérifier", () => verifier(modele)));
  }
  if (modele.complet || modele.reprise_possible) boutons.push(creer_bouton("Supprimer", () => supprimer(id)));
  return boutons;
}

function carte_modele(modele) {
  const id = modele.identifiant;
  const en_cours = telechargements_en_cours.has(id);
  const choix = element("input", {
    type: "radio",
    name: "modele",
    id: `modele-choix-${id}`,
    value: id,
    checked: choix_attendu === null ? modele.actif : id === choix_attendu,
    disabled: telechargements_en_cours.size > 0,
  });
  choix.addEventListener("change", () => {
    if (choix.checked) choisir_modele(modele);
  });
  return element("div", { class: "modele choix-option", id: `modele-${id}` }, [
    choix,
    element("label", { for: choix.id }, [
      element("div", { class: "modele-entete" }, [
        element("span", { class: "modele-nom", texte: modele.nom }),
        element("span", { class: "modele-etat", "data-etat": data_etat_modele(modele), texte: libelle_etat_modele(modele) }),
      ]),
      element("p", { class: "modele-description", texte: `${modele.description} ${taille_lisible(modele.taille_attendue)}.` }),
    ]),
    element("progress", {
      class: "progression",
      id: `progression-${id}`,
      max: modele.taille_attendue,
      value: en_cours ? modele.octets_locaux : 0,
      hidden: !en_cours,
      "aria-label": `Téléchargement de ${modele.nom}`,
    }),
    element("div", { class: "modele-actions" }, boutons_modele(modele, en_cours)),
  ]);
}

export function rendre_modeles() {
  const focus = document.activeElement;
  const carte = focus?.closest?.(".modele")?.id;
  const groupe = element("fieldset", { class: "choix" }, modeles_page.map(carte_modele));
  parcourir_sans_choisir(groupe);
  document.getElementById("modeles").replaceChildren(groupe);
  // A keyboard user stays on the card that was redrawn under the focus, or
  // on its first button when that control is now disabled.
  if (carte && !focus.isConnected) {
    const meme = document.getElementById(focus.id);
    (meme && !meme.disabled ? meme : document.getElementById(carte)?.querySelector(".modele-actions button"))?.focus();
  }
}

function suivre_progression({ payload }) {
  // Only a running download moves its card: once it has answered, the card
  // shows the final state, which a late event must not overwrite.
  if (!telechargements_en_cours.has(payload.identifiant)) return;
  const barre = document.getElementById(`progression-${payload.identifiant}`);
  const etat = document.getElementById(`modele-${payload.identifiant}`)?.querySelector(".modele-etat");
  const total = modeles_page.find((modele) => modele.identifiant === payload.identifiant)?.taille_attendue ?? payload.total;
  if (barre) {
    barre.hidden = false;
    barre.value = payload.recus;
  }
  if (etat) etat.textContent = `${taille_lisible(payload.recus)} sur ${taille_lisible(total)}`;
}

// The end of a download that this page found running: the card shows what
// it left.
function suivre_fin({ payload }) {
  if (!telechargements_trouves.delete(payload.identifiant)) return;
  telechargements_en_cours.delete(payload.identifiant);
  recharger_modeles().catch((erreur) => console.error("etat_modeles", erreur));
}

export async function initialiser_modeles() {
  try {
    await recharger_modeles();
  } catch (erreur) {
    afficher_message_modeles("La liste des modèles n’a pas pu être lue.", true);
    console.error("etat_modeles", erreur);
    return;
  }
  await listen("modele-progression", suivre_progression);
  await listen("modele-fin", suivre_fin);
  // A download that ended before the page listened sent its end to nobody.
  if (telechargements_trouves.size > 0) await recharger_modeles();
}
