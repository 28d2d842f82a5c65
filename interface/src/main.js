import "./style.css";
import "./sections.css";
import { demarrer } from "./demarrage.js";
import { brancher_boutons_fenetre, brancher_focus_visible, brancher_glisser } from "./fenetre.js";
import { afficher_plateforme, afficher_signature } from "./plateforme.js";
import { brancher_demarrage, ecouter_problemes, initialiser_reglages } from "./reglages.js";
import { initialiser_moteurs } from "./moteurs.js";
import { initialiser_modeles } from "./modeles.js";

// The steps' bridge calls go out in this order; each answer is handled as it comes.
demarrer([
  brancher_boutons_fenetre,
  brancher_glisser,
  brancher_focus_visible,
  afficher_plateforme,
  afficher_signature,
  brancher_demarrage,
  ecouter_problemes,
  initialiser_reglages,
  initialiser_moteurs,
  initialiser_modeles,
]);
