#pragma once
// Catalogue rows from a test file, for zelto-pilotable only: the product
// always keeps its built-in catalogues.
//
// The file is a JSON object with "modeles" and/or "moteurs", each a list of
// rows whose keys are the fields of FicheModele or FicheMoteur. A row whose
// identifier is that of a built-in row starts from it and changes only the
// keys given; a list that is given replaces the built-in one whole.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "application/commandes.hpp"

namespace zelto {

std::expected<CataloguesCommandes, std::string> lire_catalogues_essai(std::string_view texte);
std::expected<CataloguesCommandes, std::string> charger_catalogues_essai(const std::filesystem::path& fichier);

}  // namespace zelto
