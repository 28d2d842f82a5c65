// The transcription program ("programme" on the page): one card per catalogue
// engine; choosing one that is not installed installs it.
import { invoke, listen } from "./pont.js";
import { creer_bouton, element, parcourir_sans_choisir } from "./dom.js";
import { afficher_message_modeles } from "./messages.js";
import { action_modeles, taille_lisible } from "./modeles.js";

let moteurs_page = [];
let moteur_en_installation = null;
// Installations that this page found running when it loaded: their end
// comes as "moteur-fin", not as an answer.
const installations_trouvees = new Set();

function en_installation(identifiant) {
  return identifiant === moteur_en_installation || installations_trouvees.has(identifiant);
}

function installation_en_cours() {
  return moteur_en_installation !== null || installations_trouvees.size > 0;
}

function prendre_moteurs(liste) {
  moteurs_page = liste;
  for (const moteur of liste) {
    if (moteur.en_cours && moteur.identifiant !== moteur_en_installation) installations_trouvees.add(moteur.identifiant);
    else if (!moteur.en_cours) installations_trouvees.delete(moteur.identifiant);
  }
}

async function recharger_moteurs() {
  try {
    prendre_moteurs(await invoke("etat_moteurs"));
  } finally {
    rendre_moteurs();
  }
}

export function libelle_etat_moteur(moteur, installation = moteur_en_installation) {
  if (moteur.identifiant === installation || installations_trouvees.has(moteur.identifiant)) return "Installation…";
  if (!moteur.disponible) return "Indisponible";
  if (ne_demarre_pas(moteur)) return "Ne démarre pas";
  // Nothing runs before the program is installed, even when it is the one chosen.
  if (moteur.installe && moteur.actif) return "Utilisé";
  if (moteur.installe) return moteur.embarque ? "Fourni" : "Installé";
  return moteur.embarque ? "Fourni" : `À télécharger, ${taille_lisible(moteur.taille_attendue)}`;
}

export function data_etat_moteur(moteur) {
  if (!moteur.installe) return "absent";
  if (ne_demarre_pas(moteur)) return "alerte";
  return moteur.actif ? "verifie" : "present";
}

// Returns the note's text and whether it is an alert, or null when none applies.
export function note_mesure_moteur(moteur) {
  if (!moteur.installe) return null;
  const alerte = moteur.acceleration_confirmee === false;
  const charges = moteur.acceleration_chargee.join(", ") || "aucun";
  if (moteur.acceleration_chargee.length === 0) {
    return {
      texte: "Le programme de transcription ne démarre pas sur cette machine. Il lui manque sans doute une bibliothèque du système.",
      alerte,
    };
  }
  if (alerte) {
    return {
      texte: `L’accélération ne se charge pas sur cette machine\u00a0: le calcul retombe sur le processeur. Mesuré, chargé\u00a0: ${charges}.`,
      alerte,
    };
  }
  return { texte: `Mesuré à l’instant, chargé\u00a0: ${charges}.`, alerte };
}

async function choisir_calcul(moteur) {
  const identifiant = moteur.identifiant;
  moteur_en_installation = moteur.installe ? null : identifiant;
  rendre_moteurs();
  await action_modeles(async () => {
    try {
      if (!moteur.installe) afficher_message_modeles(`Téléchargement de ${taille_lisible(moteur.taille_attendue)} en cours…`);
      prendre_moteurs(await invoke("choisir_moteur", { identifiant }));
      // Installed: the card shows its new state at once.
      moteur_en_installation = null;
      rendre_moteurs();
      afficher_message_modeles("Préparation de la carte graphique, une seule fois…");
      const carte_prete = await invoke("prechauffer", { identifiant });
      const nom = moteur.nom.toLowerCase();
      afficher_message_modeles(
        carte_prete ? `Zelto calcule maintenant sur\u00a0: ${nom}. La carte est prête.` : `Zelto calcule maintenant sur\u00a0: ${nom}.`,
      );
    } finally {
      moteur_en_installation = null;
      await recharger_moteurs();
    }
  }, "Choix du calcul");
}

// An installed program that does not start: installing it again is the way out.
export function ne_demarre_pas(moteur) {
  return moteur.installe && (moteur.acceleration_chargee.length === 0 || moteur.acceleration_confirmee === false);
}

async function reinstaller(moteur) {
  const identifiant = moteur.identifiant;
  moteur_en_installation = identifiant;
  rendre_moteurs();
  await action_modeles(async () => {
    try {
      afficher_message_modeles(`Téléchargement de ${taille_lisible(moteur.taille_attendue)} en cours…`);
      const installe = await invoke("installer_moteur", { identifiant });
      if (ne_demarre_pas(installe)) throw "Le programme de transcription ne démarre toujours pas sur cette machine.";
      afficher_message_modeles("Préparation de la carte graphique, une seule fois…");
      const carte_prete = await invoke("prechauffer", { identifiant });
      const nom = moteur.nom.toLowerCase();
      afficher_message_modeles(
        carte_prete ? `Zelto calcule maintenant sur\u00a0: ${nom}. La carte est prête.` : `Zelto calcule maintenant sur\u00a0: ${nom}.`,
      );
    } finally {
      moteur_en_installation = null;
      await recharger_moteurs();
    }
  }, "Réinstallation");
}

function carte_moteur(moteur) {
  const id = moteur.identifiant;
  const installe_maintenant = en_installation(id);
  const choix = element("input", {
    type: "radio",
    name: "calcul",
    id: `calcul-${id}`,
    value: id,
    // Selected only once installed: an engine still to download must stay
    // choosable, since choosing it is what installs it.
    checked: moteur.actif && moteur.installe,
    disabled: !moteur.disponible || installation_en_cours(),
    "aria-describedby": `calcul-${id}-aide`,
  });
  choix.addEventListener("change", () => {
    if (choix.checked) choisir_calcul(moteur);
  });
  const note = note_mesure_moteur(moteur);
  const reparation = moteur.actif && ne_demarre_pas(moteur) && !installe_maintenant;
  return element("div", { class: "choix-option", id: `moteur-${id}`, "aria-disabled": moteur.disponible ? null : "true" }, [
    choix,
    element("label", { for: choix.id }, [
      element("span", { class: "choix-entete" }, [
        element("span", { class: "reglage-titre", texte: moteur.nom }),
        element("span", { class: "modele-etat", "data-etat": data_etat_moteur(moteur), texte: libelle_etat_moteur(moteur) }),
      ]),
      element("span", {
        class: "reglage-aide",
        id: `calcul-${id}-aide`,
        texte: moteur.disponible ? moteur.description : moteur.indisponible_parce_que,
      }),
      ...(note ? [element("span", { class: note.alerte ? "reglage-aide mesure-alerte" : "reglage-aide", texte: note.texte })] : []),
      element("progress", {
        class: "progression",
        id: `progression-moteur-${id}`,
        max: moteur.taille_attendue || 1,
        value: 0,
        hidden: !installe_maintenant,
        "aria-label": `Installation ${de(moteur.nom)}`,
      }),
    ]),
    ...(reparation ? [element("div", { class: "modele-actions" }, [creer_bouton("Réinstaller", () => reinstaller(moteur), { principal: true })])] : []),
  ]);
}

// "de" before a name that may start with an article: "du processeur".
export function de(nom) {
  const contractions = [
    [/^Le /, "du "],
    [/^Les /, "des "],
    [/^La /, "de la "],
    [/^L[’']/, "de l’"],
  ];
  for (const [article, forme] of contractions) if (article.test(nom)) return nom.replace(article, forme);
  return `de ${nom}`;
}

export function rendre_moteurs() {
  const focus = document.activeElement?.closest?.("#moteurs") ? document.activeElement.id : null;
  rendre_liste_moteurs();
  // A keyboard user stays on the control that was redrawn under the focus.
  if (focus && !document.activeElement?.closest?.("#moteurs")) document.getElementById(focus)?.focus();
}

function rendre_liste_moteurs() {
  const conteneur = document.getElementById("moteurs");
  if (moteurs_page.length === 0) {
    conteneur.replaceChildren(
      element("p", { class: "modele-description", texte: "Aucun programme de transcription n’est encore disponible pour cette plateforme." }),
    );
    return;
  }
  const groupe = element("fieldset", { class: "choix" }, moteurs_page.map(carte_moteur));
  parcourir_sans_choisir(groupe);
  conteneur.replaceChildren(groupe);
}

function suivre_installation({ payload }) {
  // Once the installation has answered, its card shows the final state: an
  // event that arrives late must not bring back a byte count.
  if (!en_installation(payload.identifiant)) return;
  const barre = document.getElementById(`progression-moteur-${payload.identifiant}`);
  const etat = document.getElementById(`moteur-${payload.identifiant}`)?.querySelector(".modele-etat");
  if (barre) {
    barre.hidden = false;
    barre.max = payload.total;
    barre.value = payload.recus;
  }
  if (etat) etat.textContent = `${taille_lisible(payload.recus)} sur ${taille_lisible(payload.total)}`;
}

// The end of an installation that this page found running.
function suivre_fin({ payload }) {
  if (!installations_trouvees.delete(payload.identifiant)) return;
  recharger_moteurs().catch((erreur) => console.error("etat_moteurs", erreur));
}

export async function initialiser_moteurs() {
  try {
    prendre_moteurs(await invoke("etat_moteurs"));
  } catch (erreur) {
    afficher_message_modeles("L’état du programme de transcription n’a pas pu être lu.", true);
    console.error("etat_moteurs", erreur);
    return;
  }
  rendre_moteurs();
  await listen("moteur-progression", suivre_installation);
  await listen("moteur-fin", suivre_fin);
  // An installation that ended before the page listened sent its end to nobody.
  if (installations_trouvees.size > 0) await recharger_moteurs();
}
