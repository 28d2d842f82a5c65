// Settings section: every row built from one descriptor table, a save 400 ms
// after the last change, the autostart switch and the problem listener.
import { invoke, listen, texte_erreur } from "./pont.js";
import { element } from "./dom.js";
import {
  afficher_message_reglages,
  afficher_probleme,
  avec_libelle,
  confirmer_reglages,
  remplacer_texte_reglages,
} from "./messages.js";
import { borner, ecrire_nombre, lire_nombre, pas_suivant } from "./nombres.js";
import { defaut_raccourci } from "./raccourci.js";
import { editeur_vocabulaire } from "./vocabulaire.js";
import { editeur_substitutions } from "./substitutions.js";
import { afficher_historique } from "./historique.js";

export const groupes_reglages = [
  {
    titre: "Capture",
    champs: [
      {
        cle: "hotkey",
        type: "texte",
        titre: "Raccourci global",
        aide: "Les touches à maintenir enfoncées pour dicter. Zelto écoute tant que vous les gardez appuyées.",
      },
      {
        cle: "microphone",
        type: "choix",
        titre: "Microphone",
        aide: "Celui que Zelto écoute. «\u00a0Celui du système\u00a0» suit automatiquement votre casque quand vous le branchez.",
        options: [],
      },
      {
        cle: "min_duration_ms",
        type: "nombre",
        titre: "Durée minimale",
        aide: "Un appui plus court que cette durée est ignoré, pour ne pas déclencher la dictée par erreur.",
        unite: "ms",
        min: 0,
        max: 5000,
        pas: 50,
        avance: true,
      },
      {
        cle: "max_duration_s",
        type: "nombre",
        titre: "Durée maximale",
        aide: "Au-delà, l’enregistrement s’arrête tout seul.",
        unite: "s",
        min: 5,
        max: 3600,
        pas: 5,
      },
      {
        cle: "silence_threshold",
        type: "nombre",
        titre: "Seuil de silence",
        aide: "À partir de quel niveau sonore Zelto considère que vous ne parlez plus. Plus la valeur est basse, plus il est sensible.",
        min: 0,
        max: 1,
        pas: 0.005,
        avance: true,
      },
      {
        cle: "start_beep",
        type: "bool",
        titre: "Bip au début",
        aide: "Un son court confirme que Zelto s’est mis à écouter.",
      },
      {
        cle: "end_beep",
        type: "bool",
        titre: "Bip à la fin",
        aide: "Un son court confirme que l’écoute est terminée.",
      },
      {
        cle: "beep_frequency_hz",
        type: "nombre",
        titre: "Hauteur du bip",
        aide: "Plus le nombre est grand, plus le bip est aigu.",
        unite: "Hz",
        min: 100,
        max: 8000,
        pas: 10,
        avance: true,
      },
      {
        cle: "beep_duration_ms",
        type: "nombre",
        titre: "Durée du bip",
        aide: "Combien de temps le bip dure.",
        unite: "ms",
        min: 10,
        max: 1000,
        pas: 10,
        avance: true,
      },
    ],
  },
  {
    titre: "Transcription",
    champs: [
      {
        cle: "language",
        type: "choix",
        titre: "Langue",
        aide: "La langue que vous allez parler. En détection automatique, Zelto la devine au début de chaque dictée.",
        options: [
          ["auto", "Détection automatique"],
          ["fr", "Français"],
          ["en", "Anglais"],
          ["ko", "Coréen"],
          ["pt", "Portugais"],
          ["es", "Espagnol"],
          ["de", "Allemand"],
        ],
      },
      {
        cle: "threads",
        type: "nombre",
        titre: "Cœurs utilisés",
        aide: "Combien de cœurs du processeur travaillent à la transcription. Plus il y en a, plus c’est rapide, mais l’ordinateur est plus chargé.",
        min: 1,
        max: 64,
        pas: 1,
        avance: true,
      },
      {
        cle: "temperature",
        type: "nombre",
        titre: "Marge d’interprétation",
        aide: "À 0, Zelto reste au plus près de ce qu’il a entendu. Plus haut, il s’autorise à deviner quand il hésite.",
        min: 0,
        max: 1,
        pas: 0.05,
        avance: true,
      },
    ],
  },
  {
    titre: "Sortie",
    champs: [
      {
        cle: "injection_delay_ms",
        type: "nombre",
        titre: "Pause entre les touches",
        aide: "Le temps que Zelto attend entre chaque touche. Laissez 0 sauf si une application perd des caractères quand le texte arrive trop vite, comme certains terminaux ou machines virtuelles. Attention\u00a0: 50 ms sur une phrase de cent caractères, c’est cinq secondes.",
        unite: "ms",
        min: 0,
        max: 2000,
        pas: 10,
        avance: true,
      },
      {
        cle: "auto_enter",
        type: "bool",
        titre: "Valider par Entrée",
        aide: "Appuie sur Entrée après le texte, comme pour envoyer un message.",
      },
      {
        cle: "leading_space",
        type: "bool",
        titre: "Espace avant le texte",
        aide: "Ajoute une espace devant, utile quand le curseur est collé au mot précédent.",
        avance: true,
      },
      {
        cle: "auto_capitalize",
        type: "bool",
        titre: "Majuscule en début de phrase",
        aide: "Met une majuscule au premier mot de chaque phrase.",
      },
      {
        cle: "french_typography",
        type: "bool",
        titre: "Typographie française",
        aide: "Ajoute les espaces insécables que le français demande avant «\u00a0?\u00a0», «\u00a0!\u00a0», «\u00a0:\u00a0» et «\u00a0;\u00a0».",
      },
      {
        cle: "copy_to_clipboard",
        type: "bool",
        titre: "Copier dans le presse-papiers",
        aide: "Place aussi le texte dans le presse-papiers, pour pouvoir le recoller ailleurs.",
      },
    ],
  },
  {
    titre: "Interface",
    champs: [
      {
        cle: "notifications",
        type: "bool",
        titre: "Notifications",
        aide: "Prévient par une notification du système quand une dictée échoue. C’est le seul moyen d’être averti quand cette fenêtre est fermée.",
      },
      {
        cle: "history_size",
        type: "nombre",
        titre: "Dictées conservées",
        aide: "Combien de dictées récentes Zelto garde pour que vous puissiez les relire. 0 pour ne rien garder, ce qui efface aussi l’historique existant.",
        min: 0,
        max: 100,
        pas: 1,
      },
    ],
  },
];

const champs_reglages = groupes_reglages.flatMap((groupe) => groupe.champs);

export const cles_avancees = champs_reglages.filter((champ) => champ.avance).map((champ) => champ.cle);

// The keys this page owns; a save copies every other key from the file, so a
// model or engine chosen meanwhile by the native side is kept.
const cles_page = new Set([...champs_reglages.map((champ) => champ.cle), "show_advanced", "vocabulary", "substitutions"]);

const DELAI_ENREGISTREMENT_MS = 400;
const DUREE_CONFIRMATION_MS = 1600;

let reglages_page = null;
let reglages_defaut = null;
let minuterie_enregistrement = null;
// The shortcut of the file, the one in force: what a half-typed one leaves.
let raccourci_en_place = null;

function champ_de(cle) {
  return champs_reglages.find((champ) => champ.cle === cle);
}

function options_choix(champ) {
  return (champ.options ?? []).map(([valeur, libelle]) => element("option", { value: valeur, texte: libelle }));
}

function creer_controle(champ) {
  const id = `r-${champ.cle}`;
  const decrit_par = champ.aide ? `${id}-aide` : null;
  switch (champ.type) {
    case "choix":
      return element("select", { id, "aria-describedby": decrit_par }, options_choix(champ));
    case "bool":
      return element("input", { type: "checkbox", class: "interrupteur", id, "aria-describedby": decrit_par });
    case "nombre":
      // A text field: a number field takes no decimal comma, and hands the
      // page an empty value for "0,5".
      return element("input", {
        type: "text",
        role: "spinbutton",
        id,
        inputmode: "decimal",
        autocomplete: "off",
        spellcheck: "false",
        "aria-valuemin": champ.min,
        "aria-valuemax": champ.max,
        "aria-describedby": decrit_par,
      });
    default:
      return element("input", { type: "text", id, spellcheck: "false", "aria-describedby": decrit_par });
  }
}

// The value a control gives its key, or undefined when nothing is to be saved.
function valeur_controle(champ, controle) {
  switch (champ.type) {
    case "bool":
      return controle.checked;
    case "nombre": {
      const nombre = lire_nombre(controle.value);
      return nombre === undefined ? undefined : borner(champ, nombre);
    }
    default:
      return controle.value;
  }
}

// What keeps a typed value from being saved, in a sentence, or null.
function refus_saisie(champ, controle) {
  if (champ.type === "nombre" && lire_nombre(controle.value) === undefined) {
    return `«\u00a0${controle.value.trim()}\u00a0» n’est pas un nombre. La valeur enregistrée reste ${ecrire_nombre(reglages_page[champ.cle])}.`;
  }
  const defaut = champ.cle === "hotkey" ? defaut_raccourci(controle.value) : null;
  return defaut && `${defaut} Le raccourci «\u00a0${raccourci_en_place}\u00a0» reste en place.`;
}

// The refusal of a field is written right under it, where the user looks.
function signaler(cle, texte) {
  const zone = document.getElementById(`r-${cle}-refus`);
  if (!zone) return;
  zone.textContent = texte;
  document.getElementById(`r-${cle}`)?.setAttribute("aria-invalid", texte ? "true" : "false");
  if (texte) zone.scrollIntoView({ block: "nearest" });
}

export function creer_ligne_reglage(champ) {
  const controle = creer_controle(champ);
  const etiquette = element("label", { for: controle.id }, [element("span", { class: "reglage-titre", texte: champ.titre })]);
  if (champ.aide) etiquette.append(element("span", { class: "reglage-aide", id: `${controle.id}-aide`, texte: champ.aide }));
  const refus = ["texte", "nombre"].includes(champ.type)
    ? element("p", { class: "reglage-refus", id: `${controle.id}-refus`, "aria-live": "polite" })
    : null;
  if (refus) controle.setAttribute("aria-describedby", [controle.getAttribute("aria-describedby"), refus.id].filter(Boolean).join(" "));

  // A half-typed value is told once the typing pauses, as long as a save waits.
  let minuterie_refus = null;
  controle.addEventListener("input", () => {
    if (!reglages_page) return;
    clearTimeout(minuterie_refus);
    const raison = refus_saisie(champ, controle);
    signaler(champ.cle, "");
    if (raison) {
      // A shortcut that was whole a key ago ("Ctrl+A" on the way to
      // "Ctrl+Alt+F7") is not the user's: a save still pending keeps the one in force.
      if (champ.cle === "hotkey") reglages_page.hotkey = raccourci_en_place;
      minuterie_refus = setTimeout(() => signaler(champ.cle, raison), DELAI_ENREGISTREMENT_MS);
      return;
    }
    const valeur = valeur_controle(champ, controle);
    reglages_page[champ.cle] = valeur;
    if (champ.type === "nombre") controle.setAttribute("aria-valuenow", valeur);
    planifier_enregistrement();
  });

  // The arrows step the value as a number field's would.
  if (champ.type === "nombre") {
    controle.addEventListener("keydown", (evenement) => {
      const sens = { ArrowUp: 1, ArrowDown: -1 }[evenement.key];
      if (!sens || !reglages_page || evenement.altKey || evenement.ctrlKey || evenement.metaKey) return;
      evenement.preventDefault();
      const depart = lire_nombre(controle.value) ?? reglages_page[champ.cle];
      controle.value = ecrire_nombre(pas_suivant(champ, depart, sens));
      controle.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  // Leaving a field shows the value the page holds for it: an emptied number
  // field reads 0, and a number out of bounds its bound.
  controle.addEventListener("blur", () => {
    if (!reglages_page) return;
    if (minuterie_refus !== null) {
      clearTimeout(minuterie_refus);
      minuterie_refus = null;
      const raison = refus_saisie(champ, controle);
      if (raison) signaler(champ.cle, raison);
    }
    remplir_controle(champ, controle, reglages_page[champ.cle]);
  });

  const ligne = element("div", { class: champ.type === "bool" ? "reglage" : "reglage reglage-valeur", id: `ligne-${champ.cle}` });
  if (champ.type === "bool") {
    ligne.append(controle, etiquette);
  } else {
    const unite = element("span", { class: "reglage-unite", "aria-hidden": "true", texte: champ.type === "nombre" ? (champ.unite ?? "") : "" });
    ligne.append(etiquette, element("div", { class: "reglage-controle" }, [controle, unite]));
  }
  if (refus) ligne.append(refus);
  return ligne;
}

export function construire_groupes_reglages(conteneur) {
  conteneur.replaceChildren(
    ...groupes_reglages.map((groupe) =>
      element("fieldset", { class: "groupe", id: `groupe-${groupe.titre}` }, [
        element("legend", { class: "section", texte: groupe.titre }),
        ...groupe.champs.map(creer_ligne_reglage),
      ]),
    ),
  );
}

function remplir_controle(champ, controle, valeur) {
  if (champ.type === "bool") {
    controle.checked = Boolean(valeur);
  } else if (champ.type === "nombre") {
    controle.value = ecrire_nombre(valeur);
    controle.setAttribute("aria-valuenow", valeur);
  } else {
    const texte = String(valeur ?? "");
    if (champ.type === "choix") marquer_absent(controle, texte);
    controle.value = texte;
  }
}

// A saved choice that the list no longer offers (a microphone unplugged)
// shows as absent rather than as a blank list; choosing another one drops it.
function marquer_absent(liste, valeur) {
  liste.querySelector("option[data-absent]")?.remove();
  if (valeur === "" || [...liste.options].some((option) => option.value === valeur)) return;
  liste.append(element("option", { value: valeur, "data-absent": true, texte: `${valeur} (absent)` }));
}

export function remplir_controles(reglages) {
  for (const champ of champs_reglages) {
    const controle = document.getElementById(`r-${champ.cle}`);
    // A value being typed is never overwritten.
    if (!controle || controle === document.activeElement) continue;
    remplir_controle(champ, controle, reglages[champ.cle]);
  }
}

export function texte_note_avances(reglages, defauts) {
  const n = cles_avancees.filter((cle) => reglages[cle] !== defauts[cle]).length;
  if (n === 0) return "";
  if (n === 1) return "1 réglage avancé n’est plus à sa valeur par défaut.";
  return `${n} réglages avancés ne sont plus à leur valeur par défaut.`;
}

export function appliquer_avances() {
  if (!reglages_page) return;
  const montres = Boolean(reglages_page.show_advanced);
  for (const cle of cles_avancees) {
    const ligne = document.getElementById(`ligne-${cle}`);
    if (ligne) ligne.hidden = !montres;
  }
  for (const groupe of groupes_reglages) {
    const bloc = document.getElementById(`groupe-${groupe.titre}`);
    if (bloc) bloc.hidden = !montres && groupe.champs.every((champ) => champ.avance);
  }
  const note = document.getElementById("note-avances");
  if (!note) return;
  const texte = montres || !reglages_defaut ? "" : texte_note_avances(reglages_page, reglages_defaut);
  note.textContent = texte;
  note.hidden = texte === "";
}

function brancher_avances() {
  const bascule = document.getElementById("avances");
  bascule?.addEventListener("change", () => {
    if (!reglages_page) return;
    reglages_page.show_advanced = bascule.checked;
    appliquer_avances();
    planifier_enregistrement();
  });
}

export function planifier_enregistrement() {
  clearTimeout(minuterie_enregistrement);
  minuterie_enregistrement = setTimeout(() => {
    minuterie_enregistrement = null;
    enregistrer_page();
  }, DELAI_ENREGISTREMENT_MS);
}

// Saves run one after another: one asked while another waits for its answers
// starts once that one has ended, with the record as the page holds it then.
let enregistrement_en_cours = null;
let enregistrement_suivant = null;

export function enregistrer_page() {
  if (!reglages_page) return Promise.resolve();
  // This save takes the record as it stands, a waiting change with it.
  clearTimeout(minuterie_enregistrement);
  minuterie_enregistrement = null;
  if (!enregistrement_en_cours) {
    enregistrement_en_cours = enregistrer_maintenant().finally(() => {
      enregistrement_en_cours = null;
    });
    return enregistrement_en_cours;
  }
  enregistrement_suivant ??= enregistrement_en_cours.then(() => {
    enregistrement_suivant = null;
    return enregistrer_page();
  });
  return enregistrement_suivant;
}

// Writes now whatever waits for its delay, and resolves once every save
// asked so far has had its answer: what the user typed is in the file, or
// the failure is said.
export function vider_enregistrements() {
  if (minuterie_enregistrement !== null) return enregistrer_page();
  return enregistrement_suivant ?? enregistrement_en_cours ?? Promise.resolve();
}

// Every number within its field's bounds: the native side refuses the whole
// record for one value out of its type, and would refuse every save after it.
function borner_nombres(reglages) {
  for (const champ of champs_reglages) {
    if (champ.type === "nombre") reglages[champ.cle] = borner(champ, reglages[champ.cle]);
  }
}

const egaux = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// A new shortcut is put in force before it is written: one the native side
// refuses never reaches the file, and the one in the file stays in force
// (a refused registration has dropped it, so it is registered again).
// Whether the page's shortcut, new or restored, is in force once this has run.
async function poser_nouveau_raccourci(ancien) {
  const nouveau = reglages_page.hotkey;
  if (nouveau === ancien) return false;
  try {
    await invoke("appliquer_raccourci", { libelle: nouveau });
    return true;
  } catch (erreur) {
    if (reglages_page.hotkey === nouveau) reglages_page.hotkey = ancien;
    raccourci_en_place = ancien;
    signaler("hotkey", `${texte_erreur(erreur)} Le raccourci «\u00a0${ancien}\u00a0» reste en place.`);
    return invoke("appliquer_raccourci", { libelle: ancien }).then(
      () => true,
      () => false,
    );
  }
}

async function enregistrer_maintenant() {
  let envoye;
  let enregistre;
  let fichier;
  let raccourci_pose = false;
  try {
    fichier = await invoke("lire_reglages");
    for (const [cle, valeur] of Object.entries(fichier)) {
      if (!cles_page.has(cle)) reglages_page[cle] = valeur;
    }
    raccourci_pose = await poser_nouveau_raccourci(fichier.hotkey);
    borner_nombres(reglages_page);
    envoye = structuredClone(reglages_page);
    enregistre = await invoke("ecrire_reglages", { reglages: envoye });
  } catch (erreur) {
    // The page keeps its record: the next change saves all of it again.
    afficher_message_reglages(texte_echec_enregistrement(texte_erreur(erreur), envoye), true);
    console.error("ecrire_reglages", erreur);
    // The file keeps its shortcut: so does the program.
    if (raccourci_pose) await invoke("appliquer_raccourci", { libelle: fichier.hotkey }).catch(() => {});
    return;
  }
  // The saved record becomes the page's, but for what the user changed while
  // it travelled: that change stays, and its own save follows.
  const suivant = { ...enregistre };
  for (const cle of cles_page) {
    if (!egaux(reglages_page[cle], envoye[cle])) suivant[cle] = reglages_page[cle];
  }
  reglages_page = suivant;
  raccourci_en_place = enregistre.hotkey;
  remplir_controles(reglages_page);
  appliquer_avances();

  try {
    if (!raccourci_pose || enregistre.hotkey !== envoye.hotkey) await invoke("appliquer_raccourci", { libelle: enregistre.hotkey });
  } catch (erreur) {
    afficher_message_reglages(`Réglages enregistrés, mais le raccourci n’a pas pu être posé\u00a0: ${texte_erreur(erreur)}`, true);
    return;
  }
  await afficher_historique();
  confirmer_reglages("Réglages enregistrés.", DUREE_CONFIRMATION_MS);
}

// The bridge's refusal of the record, whichever space its guillemets take.
const REFUS_ARGUMENT = /^Argument «[ \u00a0]reglages[ \u00a0]» invalide/;
const TITRES_LISTES = { vocabulary: "Vocabulaire", substitutions: "Substitutions", show_advanced: "Avancés" };

// A refused record is told by the setting at fault, in the page's words; a
// failure of the file keeps the program's own text, said once.
export function texte_echec_enregistrement(texte, envoye) {
  if (REFUS_ARGUMENT.test(texte)) {
    const cle = envoye && cle_a_la_colonne(envoye, texte);
    const titre = cle && (champ_de(cle)?.titre ?? TITRES_LISTES[cle]);
    return titre
      ? `Enregistrement impossible\u00a0: la valeur de «\u00a0${titre}\u00a0» n’est pas acceptée.`
      : "Enregistrement impossible\u00a0: le programme n’a pas accepté ces réglages.";
  }
  return avec_libelle("Enregistrement impossible", texte);
}

// The key whose value the native reader stopped in: it counts the bytes of
// the arguments' text, which is this record's JSON text under "reglages".
function cle_a_la_colonne(envoye, texte) {
  const colonne = / at line 1 column (\d+)$/.exec(texte);
  if (!colonne) return null;
  const position = Number(colonne[1]) - 1;
  const octets = (morceau) => new TextEncoder().encode(morceau).length;
  let longueur = octets('{"reglages":{');
  let trouvee = null;
  for (const [index, [cle, valeur]] of Object.entries(envoye).entries()) {
    const debut = longueur + (index > 0 ? 1 : 0);
    if (debut > position) break;
    trouvee = cle;
    longueur = debut + octets(`${JSON.stringify(cle)}:${JSON.stringify(valeur)}`);
  }
  return position < longueur ? trouvee : null;
}

function lecteur_liste(cle) {
  return () => reglages_page?.[cle] ?? [];
}

// Typing in a list saves with the settings' delay: a field that never loses
// the focus (the program quits, the window closes) still reaches the file.
function noteur_liste(cle) {
  return (liste) => {
    if (!reglages_page) return;
    reglages_page[cle] = liste;
    planifier_enregistrement();
  };
}

function ecrivain_liste(cle) {
  return async (liste) => {
    if (!reglages_page) return;
    reglages_page[cle] = liste;
    await enregistrer_page();
  };
}

// The calls go out in their order without waiting for one another: the
// page's own work is done while the answers travel, never between an answer
// and the next call.
export async function initialiser_reglages() {
  const micro = champ_de("microphone");
  const options_micro = invoke("microphones").then(
    (noms) => [["", "Celui du système"], ...noms.map((nom) => [nom, nom])],
    (erreur) => {
      console.error("microphones illisibles", erreur);
      return [];
    },
  );
  // The steps after this one send their first calls before the rows are built.
  await null;
  construire_groupes_reglages(document.getElementById("reglages"));
  brancher_avances();
  // Every answer then waits for the page while it lays out, rather than the
  // page waiting a frame for each. An answer is used only once those before
  // it have come: after a failed read of the settings, the path and the
  // history read with them are dropped unshown.
  const lecture = invoke("lire_reglages");
  const defaut = invoke("reglages_par_defaut");
  const chemin = invoke("chemin_reglages");
  const entrees = invoke("etat_historique");
  for (const reponse of [lecture, defaut, chemin, entrees]) reponse.catch(() => {}); // awaited below
  micro.options = await options_micro;
  document.getElementById(`r-${micro.cle}`)?.replaceChildren(...options_choix(micro));

  try {
    reglages_page = await lecture;
    reglages_defaut = await defaut;
    raccourci_en_place = reglages_page.hotkey;
  } catch (erreur) {
    afficher_message_reglages("Les réglages n’ont pas pu être lus.", true);
    console.error("lire_reglages", erreur);
    return;
  }
  const historique = afficher_historique(entrees);
  remplir_controles(reglages_page);
  document.getElementById("avances").checked = Boolean(reglages_page.show_advanced);
  appliquer_avances();
  editeur_vocabulaire(lecteur_liste("vocabulary"), ecrivain_liste("vocabulary"), noteur_liste("vocabulary"));
  editeur_substitutions(lecteur_liste("substitutions"), ecrivain_liste("substitutions"), noteur_liste("substitutions"));

  try {
    document.getElementById("chemin-reglages").textContent = await chemin;
  } catch (erreur) {
    console.error("chemin_reglages", erreur);
  }
  await historique;
}

// The switch shows the system's own autostart entry; nothing of it is kept in
// the settings file.
export async function brancher_demarrage() {
  const interrupteur = document.getElementById("demarrage");
  try {
    interrupteur.checked = Boolean(await invoke("demarrage_automatique"));
  } catch (erreur) {
    remplacer_texte_reglages("L’état du démarrage automatique n’a pas pu être lu.");
    console.error("demarrage_automatique", erreur);
    return;
  }
  interrupteur.disabled = false;
  // The switch stays enabled while a request runs, so that it keeps the
  // keyboard focus: a change made meanwhile is asked for once the request
  // has ended, and the switch then shows the system's answer to the last one.
  let occupe = false;
  interrupteur.addEventListener("change", async () => {
    if (occupe) return;
    occupe = true;
    interrupteur.setAttribute("aria-busy", "true");
    remplacer_texte_reglages("");
    let etat = interrupteur.checked;
    for (let voulu = interrupteur.checked; ; voulu = interrupteur.checked) {
      try {
        etat = Boolean(await invoke("definir_demarrage_automatique", { actif: voulu }));
      } catch (erreur) {
        remplacer_texte_reglages(texte_erreur(erreur));
        console.error("definir_demarrage_automatique", erreur);
        etat = await invoke("demarrage_automatique").then(Boolean, () => voulu);
        break;
      }
      if (interrupteur.checked === voulu) break;
    }
    interrupteur.checked = etat;
    interrupteur.removeAttribute("aria-busy");
    occupe = false;
  });
}

export function ecouter_problemes() {
  document.getElementById("probleme-masquer")?.addEventListener("click", () => afficher_probleme(""));
  return listen("dictee-probleme", ({ payload }) => {
    afficher_probleme(String(payload));
    console.log("dictée", payload);
  });
}

// Before the program ends (Quitter, the session's end) the native side calls
// this and waits for it; a hidden window or a page that goes writes at once.
window.__zelto_avant_fin = vider_enregistrements;
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") vider_enregistrements();
});
window.addEventListener("pagehide", () => vider_enregistrements());
