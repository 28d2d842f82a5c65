#pragma once
// The per-user configuration and data folders, and the one-time move of the
// former identifier's folders. Resolving never creates anything.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

std::expected<std::filesystem::path, std::string> dossier_configuration(std::string_view identifiant);
std::expected<std::filesystem::path, std::string> dossier_donnees(std::string_view identifiant);
// What may be lost without harm: the web view's cache.
std::expected<std::filesystem::path, std::string> dossier_cache(std::string_view identifiant);

// Moves the former identifier's data and configuration folders where the
// current ones are missing; writes one line per note to standard error.
void reprendre_anciens_dossiers();

// One pair of that move (former folder to current one); appends its note, if any.
void reprendre_dossier(std::string_view libelle, const std::expected<std::filesystem::path, std::string>& ancien,
                       const std::expected<std::filesystem::path, std::string>& nouveau,
                       std::vector<std::string>& notes);

}  // namespace zelto
