/*
 * Builds the tree under one directory, in `config` and `donnees`, the two subfolders the interface
 * benchmark sets as XDG_CONFIG_HOME and XDG_DATA_HOME before it starts any window.
 */
#pragma once
// The home of the page benchmarks: an installed engine that names its
// back-end when probed, and a history of 100 dictations that the settings keep.
#include <ctime>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "modeles/catalogue.hpp"
#include "support/outils.hpp"

namespace zelto::banc {

inline void preparer_maison_pleine(const std::filesystem::path& maison) {
  namespace fs = std::filesystem;
  using nlohmann::json;
  const std::string identifiant = "org.malvorenta.zelto.desktop";
  const auto donnees = maison / "donnees" / identifiant;
  const auto& moteur = CATALOGUE_MOTEURS.front();
  const auto dossier_moteur = donnees / "moteurs" / std::string(moteur.identifiant);
  fs::create_directories(dossier_moteur);
  fs::create_directories(maison / "config" / identifiant);
  const auto executable = dossier_moteur / std::string(moteur.executable);
  test::ecrire(executable, "#!/bin/sh\necho 'load_backend: loaded CPU backend from /opt/libggml-cpu.so' >&2\n");
  // Adds the owner's execute bit, without which the script could not be started, and keeps the
  // other bits.
  fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
  // Copied from the catalogue entry, not computed from the script above.
  test::ecrire(dossier_moteur / "installe.empreinte", std::string(moteur.empreinte));
  json historique = json::array();
  const auto maintenant = std::time(nullptr);
  // Newest first, a minute apart: entry 0 is now, entry 99 is 5940 s earlier.
  for (int i = 0; i < 100; ++i)
    historique.push_back({{"at", maintenant - 60 * i},
                          {"text", fmt::format("Dictée numéro {} de l’historique, une phrase ordinaire.", i)}});
  test::ecrire(donnees / "historique.json", historique.dump(2));
  test::ecrire(maison / "config" / identifiant / "reglages.json", json{{"history_size", 100}}.dump(2));
}

}  // namespace zelto::banc
