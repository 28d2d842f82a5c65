#pragma once
// One run of the engine program on an audio file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/processus.hpp"

namespace zelto {

struct ResultatMoteur {
  std::string texte_transcrit;
  double duree = 0;  // seconds
};

// Blocks until the engine has ended. Errors are English texts.
std::expected<ResultatMoteur, std::string> lancer_moteur(const std::filesystem::path& executable,
                                                         const std::filesystem::path& modele,
                                                         const std::filesystem::path& audio, std::string_view langue,
                                                         std::uint32_t threads, float temperature,
                                                         const std::optional<std::string>& invite);

// The engine executable with our environment, where PATH starts with the
// program's folder and LD_LIBRARY_PATH with the engine's. No arguments yet.
CommandeProcessus commande_moteur(const std::filesystem::path& executable);

// `existant` with `dossier` in front, unless it is already one of its entries
// (ASCII case and trailing backslashes ignored).
std::string joindre_chemins(std::string_view existant, const std::filesystem::path& dossier, char separateur);

// Lines split at "\n", a "\r" before it removed; an empty remainder after the
// last "\n" is no line.
std::vector<std::string_view> decouper_lignes(std::string_view texte);

}  // namespace zelto
