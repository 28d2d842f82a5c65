#pragma once
// The compact JSON forms of the engine and model states sent to the page.
#include <optional>
#include <string>
#include <vector>

#include "commun/json.hpp"
#include "modeles/etat_modele.hpp"
#include "moteur/etats_moteurs.hpp"

namespace zelto {

// The key `acceleration_confirmee` with null, true or false.
void ecrire_acceleration_confirmee(EcrivainJson& json, std::optional<bool> valeur);

void ecrire_etat_moteur(EcrivainJson& json, const EtatMoteur& etat);
void ecrire_etat_modele(EcrivainJson& json, const EtatModele& etat);

std::string serialiser_etat_moteur(const EtatMoteur& etat);
std::string serialiser_etat_modele(const EtatModele& etat);
std::string serialiser_etats_moteurs(const std::vector<EtatMoteur>& etats);
std::string serialiser_etats_modeles(const std::vector<EtatModele>& etats);

}  // namespace zelto
