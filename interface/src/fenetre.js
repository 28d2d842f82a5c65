// The window has no system title bar: the header band stands in for it.
import { fenetre_courante } from "./pont.js";

const ZONE_GLISSER = "[data-glisser]";
// Controls on the band: a press there is theirs, never the start of a drag.
const HORS_GLISSER = "[data-non-glisser], button, .commande, input, select, textarea, a";

export function brancher_boutons_fenetre(document_ = document) {
  const fenetre = fenetre_courante();
  const actions = { reduire: () => fenetre.minimize(), fermer: () => fenetre.hide() };
  for (const [id, action] of Object.entries(actions)) {
    document_.getElementById(id)?.addEventListener("click", () => {
      action().catch((erreur) => console.error(`Action « ${id} » refusee ou en echec :`, erreur));
    });
  }
}

export function brancher_glisser(document_ = document) {
  document_.addEventListener("mousedown", (evenement) => {
    if (evenement.button !== 0) return;
    const cible = evenement.target;
    if (!(cible instanceof Element) || !cible.closest(ZONE_GLISSER) || cible.closest(HORS_GLISSER)) return;
    // The shell drags from the last press it saw in the view.
    evenement.preventDefault();
    fenetre_courante()
      .startDragging()
      .catch((erreur) => console.error("Deplacement de la fenetre refuse ou en echec :", erreur));
  });
}

// The web view scrolls a field reached with Tab only as far as its caret: a
// tall area then shows one line at the window's edge, its focus ring cut.
// Once it has, the field comes into view whole, with its scroll margin. Not
// for a click: the page would move between the press and the release.
export function brancher_focus_visible(document_ = document) {
  let au_clavier = false;
  document_.addEventListener("keydown", () => (au_clavier = true), true);
  document_.addEventListener("mousedown", () => (au_clavier = false), true);
  document_.addEventListener("focusin", (evenement) => {
    const cible = evenement.target;
    if (!au_clavier || !(cible instanceof Element) || !cible.matches("input, select, textarea, button")) return;
    requestAnimationFrame(() => {
      if (document_.activeElement === cible) cible.scrollIntoView({ block: "nearest" });
    });
  });
}
