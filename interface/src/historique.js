// Recent dictations. The block changes only at a save, a clearing or the
// page's start, never by itself.
import { invoke, texte_erreur } from "./pont.js";
import { element, creer_bouton } from "./dom.js";
import { afficher_message_reglages, avec_libelle } from "./messages.js";
import { confirmer } from "./dialogue.js";

async function copier(texte) {
  try {
    // The web view's own clipboard: the program's clipboard service is not the page's.
    await navigator.clipboard.writeText(texte);
    afficher_message_reglages("Copié.");
  } catch (erreur) {
    afficher_message_reglages(avec_libelle("Copie impossible", texte_erreur(erreur)), true);
  }
}

// The button stays enabled while the history is cleared, so that it keeps
// the keyboard focus; a second press meanwhile does nothing.
async function effacer(bouton) {
  if (bouton.getAttribute("aria-busy") === "true") return;
  if (!(await confirmer("Effacer toutes les dictées conservées\u00a0? Cette action est définitive.", "Effacer"))) return;
  bouton.setAttribute("aria-busy", "true");
  try {
    await invoke("effacer_historique");
    afficher_message_reglages("Historique effacé.");
    await afficher_historique();
    // The block is gone with the focus it held: the outcome, written where
    // the history stood, takes it, and Tab goes on from there.
    const message = document.getElementById("message-reglages");
    if (message && (!document.activeElement || document.activeElement === document.body)) {
      message.tabIndex = -1;
      message.focus();
    }
  } catch (erreur) {
    afficher_message_reglages(avec_libelle("Effacement impossible", texte_erreur(erreur)), true);
  }
  bouton.removeAttribute("aria-busy");
}

const deux_chiffres = (n) => String(n).padStart(2, "0");

// The instant in local time as French writes it, "29/12/2025 10:20:00",
// whatever the system's locale: the page is French throughout. Without Intl,
// whose locale data would load while the page starts, for every entry.
export function date_heure_francaises(instant) {
  const date = [instant.getDate(), instant.getMonth() + 1].map(deux_chiffres).join("/");
  const heure = [instant.getHours(), instant.getMinutes(), instant.getSeconds()].map(deux_chiffres).join(":");
  return `${date}/${instant.getFullYear()} ${heure}`;
}

function article(entree) {
  const instant = new Date(entree.at * 1000);
  return element("li", {}, [
    element("time", { datetime: instant.toISOString(), texte: date_heure_francaises(instant) }),
    element("span", { class: "historique-texte", texte: entree.text }),
    creer_bouton("Copier", () => copier(entree.text)),
  ]);
}

// `lecture`: the answer of etat_historique when it is already asked for.
export async function afficher_historique(lecture = invoke("etat_historique")) {
  let entrees = [];
  try {
    entrees = await lecture;
  } catch (erreur) {
    console.error("etat_historique", erreur);
  }
  const conteneur = document.getElementById("historique");
  conteneur.replaceChildren();
  if (entrees.length === 0) return;

  const effacement = creer_bouton("Effacer l’historique", () => effacer(effacement), { class: "action action-danger" });
  conteneur.append(
    element("fieldset", { class: "groupe" }, [
      element("legend", { texte: `Dictées récentes (${entrees.length})` }),
      element("ul", { class: "historique" }, entrees.map(article)),
      effacement,
    ]),
  );
}
