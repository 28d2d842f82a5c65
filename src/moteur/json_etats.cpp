#include "moteur/json_etats.hpp"

namespace zelto {

void ecrire_acceleration_confirmee(EcrivainJson& json, std::optional<bool> valeur) {
  json.cle("acceleration_confirmee");
  if (valeur)
    json.booleen(*valeur);
  else
    json.nul();
}

void ecrire_etat_moteur(EcrivainJson& json, const EtatMoteur& etat) {
  json.debut_objet();
  json.cle("identifiant").texte(etat.identifiant);
  json.cle("nom").texte(etat.nom);
  json.cle("description").texte(etat.description);
  json.cle("taille_attendue").entier(etat.taille_attendue);
  json.cle("installe").booleen(etat.installe);
  json.cle("embarque").booleen(etat.embarque);
  json.cle("actif").booleen(etat.actif);
  json.cle("acceleration_chargee").debut_tableau();
  for (const auto& nom : etat.acceleration_chargee) json.texte(nom);
  json.fin_tableau();
  ecrire_acceleration_confirmee(json, etat.acceleration_confirmee);
  json.cle("disponible").booleen(etat.disponible);
  json.cle("indisponible_parce_que").texte(etat.indisponible_parce_que);
  json.cle("chemin").texte(etat.chemin);
  json.cle("en_cours").booleen(etat.en_cours);
  json.fin_objet();
}

void ecrire_etat_modele(EcrivainJson& json, const EtatModele& etat) {
  json.debut_objet();
  json.cle("identifiant").texte(etat.identifiant);
  json.cle("nom").texte(etat.nom);
  json.cle("description").texte(etat.description);
  json.cle("taille_attendue").entier(etat.taille_attendue);
  json.cle("octets_locaux").entier(etat.octets_locaux);
  json.cle("complet").booleen(etat.complet);
  json.cle("verifie").booleen(etat.verifie);
  json.cle("reprise_possible").booleen(etat.reprise_possible);
  json.cle("actif").booleen(etat.actif);
  json.cle("en_cours").booleen(etat.en_cours);
  json.fin_objet();
}

namespace {

template <class Etat, class Ecrire>
std::string serialiser_liste(const std::vector<Etat>& etats, Ecrire ecrire) {
  EcrivainJson json;
  json.debut_tableau();
  for (const auto& etat : etats) ecrire(json, etat);
  json.fin_tableau();
  return json.prendre();
}

}  // namespace

std::string serialiser_etat_moteur(const EtatMoteur& etat) {
  EcrivainJson json;
  ecrire_etat_moteur(json, etat);
  return json.prendre();
}

std::string serialiser_etat_modele(const EtatModele& etat) {
  EcrivainJson json;
  ecrire_etat_modele(json, etat);
  return json.prendre();
}

std::string serialiser_etats_moteurs(const std::vector<EtatMoteur>& etats) {
  return serialiser_liste(etats, ecrire_etat_moteur);
}

std::string serialiser_etats_modeles(const std::vector<EtatModele>& etats) {
  return serialiser_liste(etats, ecrire_etat_modele);
}

}  // namespace zelto
