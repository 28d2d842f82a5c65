#pragma once
// The history file historique.json in the data folder: the recent dictations,
// newest first.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

struct Entree {
  std::uint64_t at = 0;  // seconds since 1970-01-01 UTC
  std::string text;      // trimmed, before any post-processing

  bool operator==(const Entree&) const = default;
};

// The entries in file order; empty on any failure (a file larger than
// TAILLE_MAX_FICHIER_JSON included). Silent.
std::vector<Entree> lire_historique();

// Puts the trimmed text at the front and keeps the first `limite` entries.
// An empty text changes nothing. The second form takes the current time.
// Runs on the writer thread, behind every write queued before it, and the
// caller waits for it. A damaged file is first set aside as
// historique.json.invalide; the file is always written 0600.
std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite);
std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite,
                                                    std::chrono::system_clock::time_point maintenant);

// Deletes the file, in turn on the writer thread, and waits for it; a missing
// file is no error.
std::expected<void, std::string> effacer_fichier_historique();

// The strict reader of the file's text.
std::expected<std::vector<Entree>, std::string> visiter_historique(std::string_view texte);

// Pretty (the file) or compact (the page's answer). Fails only on a text that
// is not UTF-8, which would make a file that no longer reads back.
std::expected<std::string, std::string> serialiser_historique(const std::vector<Entree>& entrees, bool joli);

// Command bodies (main thread). The clear is queued on the writer thread and
// returns at once; `suite` gets its end there.
std::vector<Entree> etat_historique();
void effacer_historique(std::move_only_function<void(std::expected<void, std::string>)> suite);

}  // namespace zelto
