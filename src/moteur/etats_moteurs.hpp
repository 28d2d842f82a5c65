#pragma once
// What the page shows of each catalogue engine, with the `--help` probe that
// asks an installed engine which acceleration back-ends it loads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/application.hpp"
#include "modeles/catalogue.hpp"

namespace zelto {

struct EtatMoteur {
  std::string identifiant;
  std::string nom;
  std::string description;
  std::uint64_t taille_attendue = 0;
  bool installe = false;
  bool embarque = false;
  bool actif = false;
  std::vector<std::string> acceleration_chargee;
  std::optional<bool> acceleration_confirmee;  // none: no probe ran, or nothing expected
  bool disponible = false;
  std::string indisponible_parce_que;
  std::string chemin;
  // An installation of the engine runs; set by the commands, which know of it.
  bool en_cours = false;

  bool operator==(const EtatMoteur&) const = default;
};

// A hung engine must not hold the caller for ever: the page's list waits for it.
inline constexpr std::chrono::seconds DELAI_SONDE{10};
// What is kept of each of the probe's outputs: a --help is a few KiB, and an
// engine that floods is ended there.
inline constexpr std::size_t PLAFOND_SONDE = 64 * 1024;

// The executable is there and, unless the engine comes with the program, its
// installed marker holds the row's digest.
bool moteur_installe(const FicheMoteur& fiche);

// Runs the probe when the engine is installed. One probe of an engine runs
// at a time: a caller that comes while it runs waits for its names.
EtatMoteur sonder_moteur(const FicheMoteur& fiche);

// The same without holding the caller's thread: the probe runs on the
// blocking pool, and `suite` gets the state from the thread that ends it
// (here, when no probe runs).
void sonder_moteur_puis(Application& application, const FicheMoteur& fiche,
                        std::move_only_function<void(EtatMoteur)> suite);

std::vector<EtatMoteur> lister_etats_moteurs();
std::vector<EtatMoteur> lister_etats_moteurs(std::span<const FicheMoteur> fiches);
void lister_etats_moteurs_puis(Application& application, std::span<const FicheMoteur> fiches,
                               std::move_only_function<void(std::vector<EtatMoteur>)> suite);

// The back-end names in the probe's text ("load_backend: loaded NAME …" and
// "ggml_NAME…" lines), in order of appearance, each once.
std::vector<std::string> accelerations_annoncees(std::string_view texte);

}  // namespace zelto
