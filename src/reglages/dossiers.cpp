/*
 * Builds a folder path from an XDG variable or, failing that, from HOME plus a fixed tail, and
 * renames a former identifier's folder to the current one. The resolvers differ only in what they
 * pass to resoudre; their results go unopened into reprendre_dossier, which drops a pair when
 * either side is an error. The move reports through a list of notes, so a failed pair does not
 * stop the next one. It acts only while the current folder is missing, hence it has to run before
 * anything creates that folder.
 */
#include "reglages/dossiers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "commun/systeme.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

namespace {

constexpr const char* HOME_ABSENTE = "Variable HOME absente.";

std::expected<std::filesystem::path, std::string> resoudre(const char* variable_xdg,
                                                           std::initializer_list<std::string_view> sous_home,
                                                           std::string_view identifiant) {
  // An empty variable counts as unset: with HOME=/home/u and XDG_DATA_HOME empty, the data folder
  // lies under /home/u/.local/share.
  if (auto xdg = variable_utf8(variable_xdg); xdg && !xdg->empty())
    return joindre(std::filesystem::path(*xdg), identifiant);
  auto home = variable_utf8("HOME");
  if (!home) return std::unexpected(std::string(HOME_ABSENTE));
  std::filesystem::path chemin(*home);
  for (auto partie : sous_home) chemin = joindre(chemin, partie);
  return joindre(chemin, identifiant);
}

bool statut_lisible(const std::filesystem::path& chemin, struct stat& etat) {
  return ::stat(chemin.c_str(), &etat) == 0;
}

}  // namespace

void reprendre_dossier(std::string_view libelle, const std::expected<std::filesystem::path, std::string>& ancien,
                       const std::expected<std::filesystem::path, std::string>& nouveau,
                       std::vector<std::string>& notes) {
  if (!ancien || !nouveau) return;
  struct stat etat;
  // Whatever already stands at the new path ends the move, even an empty folder, which rename
  // could otherwise replace.
  if (statut_lisible(*nouveau, etat)) return;
  if (!statut_lisible(*ancien, etat) || !S_ISDIR(etat.st_mode)) return;
  // rename creates no missing parent, so the parent has to exist first.
  const auto parent = nouveau->parent_path();
  if (!parent.empty()) {
    if (auto cree = creer_dossiers(parent, MODE_DOSSIER_PRIVE); !cree) {
      notes.push_back(fmt::format("reprise des {} impossible : {}", libelle,
                                  fmt::format("{} : {}", texte_chemin(parent), cree.error())));
      return;
    }
  }
  if (::rename(ancien->c_str(), nouveau->c_str()) != 0) {
    // Copied at once, because the formatting calls below may change errno before it is described.
    const int numero = errno;
    notes.push_back(fmt::format(
        "reprise des {} impossible : {}", libelle,
        fmt::format("{} vers {} : {}", texte_chemin(*ancien), texte_chemin(*nouveau), description_erreur(numero))));
    return;
  }
  notes.push_back(fmt::format("{} repris depuis {}", libelle, texte_chemin(*ancien)));
}

std::expected<std::filesystem::path, std::string> dossier_configuration(std::string_view identifiant) {
  return resoudre("XDG_CONFIG_HOME", {".config"}, identifiant);
}

std::expected<std::filesystem::path, std::string> dossier_donnees(std::string_view identifiant) {
  return resoudre("XDG_DATA_HOME", {".local", "share"}, identifiant);
}

std::expected<std::filesystem::path, std::string> dossier_cache(std::string_view identifiant) {
  return resoudre("XDG_CACHE_HOME", {".cache"}, identifiant);
}

void reprendre_anciens_dossiers() {
  std::vector<std::string> notes;
  const auto ancien_donnees = dossier_donnees(ANCIEN_IDENTIFIANT);
  const auto donnees = dossier_donnees(IDENTIFIANT_APPLICATION);
  const auto ancien_configuration = dossier_configuration(ANCIEN_IDENTIFIANT);
  const auto configuration = dossier_configuration(IDENTIFIANT_APPLICATION);
  reprendre_dossier("données", ancien_donnees, donnees, notes);
  reprendre_dossier("réglages", ancien_configuration, configuration, notes);
  for (const auto& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
}

}  // namespace zelto
