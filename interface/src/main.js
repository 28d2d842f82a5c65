import "./style.css";
import { demarrer } from "./demarrage.js";
import { brancher_boutons_fenetre, brancher_glisser } from "./fenetre.js";

// The sections add their start-up functions here, in the page's order:
// afficher_plateforme, afficher_signature, brancher_demarrage,
// ecouter_problemes, initialiser_reglages, initialiser_moteurs,
// initialiser_modeles.
demarrer([brancher_boutons_fenetre, brancher_glisser]);
