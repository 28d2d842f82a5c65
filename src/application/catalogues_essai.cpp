/*
 * Turns JSON text into the catalogue rows that the commands look up. A row starts as a copy of the
 * built-in row with its identifier, or as an otherwise default one, and then takes the keys that
 * are present. The row readers throw on a missing identifier or a wrong type; the parsing function
 * catches that for the whole text and gives back an error, to which the file loader adds the path.
 */
#include "application/catalogues_essai.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "commun/systeme.hpp"

namespace zelto {

namespace {

using nlohmann::json;

// An absent key leaves the field as it was. A key that is present must convert to the field's
// type, or get throws.
template <class T>
void prendre(const json& ligne, const char* cle, T& champ) {
  if (const auto valeur = ligne.find(cle); valeur != ligne.end()) champ = valeur->get<T>();
}

FicheModele lire_modele(const json& ligne) {
  // Throws when the key is missing or the row is not an object, so one bad row refuses the whole
  // text.
  const auto identifiant = ligne.at("identifiant").get<std::string>();
  const auto connue = std::ranges::find(CATALOGUE_MODELES, identifiant, &FicheModele::identifiant);
  FicheModele fiche = connue != CATALOGUE_MODELES.end() ? *connue : FicheModele{.identifiant = identifiant};
  prendre(ligne, "nom", fiche.nom);
  prendre(ligne, "fichier", fiche.fichier);
  prendre(ligne, "url", fiche.url);
  prendre(ligne, "empreinte", fiche.empreinte);
  prendre(ligne, "description", fiche.description);
  prendre(ligne, "taille", fiche.taille);
  return fiche;
}

FicheMoteur lire_moteur(const json& ligne) {
  const auto identifiant = ligne.at("identifiant").get<std::string>();
  const auto connu = std::ranges::find(CATALOGUE_MOTEURS, identifiant, &FicheMoteur::identifiant);
  FicheMoteur fiche = connu != CATALOGUE_MOTEURS.end() ? *connu : FicheMoteur{.identifiant = identifiant};
  prendre(ligne, "nom", fiche.nom);
  prendre(ligne, "description", fiche.description);
  prendre(ligne, "url", fiche.url);
  prendre(ligne, "empreinte", fiche.empreinte);
  prendre(ligne, "prefixe", fiche.prefixe);
  prendre(ligne, "executable", fiche.executable);
  prendre(ligne, "acceleration_attendue", fiche.acceleration_attendue);
  prendre(ligne, "raison_indisponible", fiche.raison_indisponible);
  prendre(ligne, "taille", fiche.taille);
  prendre(ligne, "embarque", fiche.embarque);
  prendre(ligne, "disponible", fiche.disponible);
  return fiche;
}

}  // namespace

std::expected<CataloguesCommandes, std::string> lire_catalogues_essai(std::string_view texte) {
  try {
    const json racine = json::parse(texte);
    // On a list or a number, find would just report the keys as absent, and the built-in
    // catalogues would be returned as if the text were good.
    if (!racine.is_object()) return std::unexpected(std::string("un objet est attendu"));
    CataloguesCommandes catalogues;
    if (const auto modeles = racine.find("modeles"); modeles != racine.end()) {
      catalogues.modeles.clear();
      // get_ref throws unless the value is an array; a plain loop would also accept an object and
      // walk its values.
      for (const auto& ligne : modeles->get_ref<const json::array_t&>())
        catalogues.modeles.push_back(lire_modele(ligne));
    }
    if (const auto moteurs = racine.find("moteurs"); moteurs != racine.end()) {
      catalogues.moteurs.clear();
      for (const auto& ligne : moteurs->get_ref<const json::array_t&>())
        catalogues.moteurs.push_back(lire_moteur(ligne));
    }
    return catalogues;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<CataloguesCommandes, std::string> charger_catalogues_essai(const std::filesystem::path& fichier) {
  const auto texte = lire_fichier(fichier);
  if (!texte) return std::unexpected(fmt::format("{} : {}", texte_chemin(fichier), texte.error()));
  auto catalogues = lire_catalogues_essai(*texte);
  if (!catalogues) return std::unexpected(fmt::format("{} : {}", texte_chemin(fichier), catalogues.error()));
  return catalogues;
}

}  // namespace zelto
