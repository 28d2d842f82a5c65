// Footer: what the program reports about itself, and the signature line.
import { invoke } from "./pont.js";

const CHAMPS_PLATEFORME = ["version", "plateforme", "injection"];

export async function afficher_plateforme() {
  let etat;
  try {
    etat = await invoke("etat_plateforme");
  } catch (erreur) {
    for (const id of CHAMPS_PLATEFORME) document.getElementById(id).textContent = "indisponible";
    console.error("Etat de la plateforme illisible", erreur);
    return;
  }
  for (const id of CHAMPS_PLATEFORME) document.getElementById(id).textContent = etat?.[id] ?? "";
}

// The year comes from the clock when the page opens, never from the build.
export function afficher_signature(maintenant = new Date()) {
  document.getElementById("signature").textContent = `© ${maintenant.getFullYear()} Zelto`;
}
