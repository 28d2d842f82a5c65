// The page's client of the command bridge. Calls go through the script
// message handler "zelto" that the shell registers; its promise is fulfilled
// with the command's JSON value or rejected. Page code only ever sees a
// rejection as the plain error text, which it may show unchanged.

const LIBELLE_FENETRE = "main";

// Handlers by event name. A page listens to few events, and each handler
// stays until its unlisten function runs.
const ecouteurs = new Map();

// The program's texts are written with ordinary spaces; shown in the page,
// they take the non-breaking ones of French typography, as the page's own
// texts do, so that no line starts with a colon or ends with a «.
export function espaces_francaises(texte) {
  return texte
    .replace(/« /g, "«\u00a0")
    .replace(/ »/g, "\u00a0»")
    .replace(/ ([:;!?])(?=\s|$)/g, "\u00a0$1");
}

export function texte_erreur(erreur) {
  if (typeof erreur === "string") return espaces_francaises(erreur);
  if (erreur && typeof erreur.message === "string") return espaces_francaises(erreur.message);
  return String(erreur);
}

export function invoke(commande, args = {}) {
  let reponse;
  try {
    const gestionnaire = window.webkit?.messageHandlers?.zelto;
    if (!gestionnaire) throw new Error("pont de commandes absent");
    reponse = gestionnaire.postMessage({ commande, arguments: args });
  } catch (erreur) {
    return Promise.reject(texte_erreur(erreur));
  }
  return Promise.resolve(reponse).catch((erreur) => {
    throw texte_erreur(erreur);
  });
}

// Called by the shell, once per event, for a page that listens to it.
function distribuer(evenement, payload) {
  const inscrits = ecouteurs.get(evenement);
  if (!inscrits) return;
  for (const inscrit of [...inscrits]) {
    try {
      inscrit.rappel({ evenement, payload });
    } catch (erreur) {
      console.error(`Écouteur de « ${evenement} » en échec :`, erreur);
    }
  }
}

window.__zelto_evenement = distribuer;

// Resolves to a function that stops listening. The handler is in place before
// the shell is asked, so an event sent while the answer travels is not lost.
export async function listen(evenement, rappel) {
  const inscrit = { rappel };
  if (!ecouteurs.has(evenement)) ecouteurs.set(evenement, new Set());
  ecouteurs.get(evenement).add(inscrit);
  const retirer = () => {
    const inscrits = ecouteurs.get(evenement);
    if (!inscrits?.delete(inscrit)) return false;
    if (inscrits.size === 0) ecouteurs.delete(evenement);
    return true;
  };
  let id;
  try {
    id = await invoke("shell:event|listen", { evenement });
  } catch (erreur) {
    retirer();
    throw erreur;
  }
  return async () => {
    if (retirer()) await invoke("shell:event|unlisten", { evenement, id });
  };
}

const fenetre = Object.freeze({
  label: LIBELLE_FENETRE,
  minimize: () => invoke("shell:window|minimize"),
  hide: () => invoke("shell:window|hide"),
  startDragging: () => invoke("shell:window|start_dragging"),
});

export function fenetre_courante() {
  return fenetre;
}
