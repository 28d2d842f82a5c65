#pragma once
// How the settings and history files are read and written. Every write, with
// its flushes to disk, runs on one writer thread of its own, one at a time and
// in the order asked: the window never waits for the disk, and a later save is
// never overtaken by an earlier one. Reads are bounded in size, and a file
// that cannot be decoded is set aside rather than dropped unread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

namespace zelto {

// Far beyond any real settings or history file: a larger one is unreadable.
inline constexpr std::size_t TAILLE_MAX_FICHIER_JSON = 16 * 1024 * 1024;

// One of the program's JSON files, read for its text.
struct LectureJson {
  enum class Issue {
    Absent,         // nothing could be read (missing, permission, not a regular file): left where it is
    Texte,          // the content, UTF-8, without a leading byte-order mark
    Indechiffrable  // read, but larger than the bound or not UTF-8: to be set aside
  } issue = Issue::Absent;
  std::string texte;   // Texte
  std::string raison;  // Indechiffrable: why, in the JSON reader's language (English)
};
LectureJson lire_fichier_json(const std::filesystem::path& chemin);

// Renames `chemin` to `mis_de_cote`, replacing an older one. A file already
// gone is no error; otherwise the error is the system's description.
std::expected<void, std::string> mettre_de_cote(const std::filesystem::path& chemin,
                                                const std::filesystem::path& mis_de_cote);

// Queues `travail` on the writer thread, behind every write queued before it.
// An exception that escapes it is one diagnostic line.
void mettre_en_file_ecriture(std::move_only_function<void()> travail);

// True on the writer thread.
bool sur_fil_ecriture();

// Runs `travail` on the writer thread, behind every write queued before it,
// and waits for its result (or its exception). On the writer thread itself it
// runs at once, since waiting there would wait for ever.
template <class F>
std::invoke_result_t<F&> ecrire_en_ordre(F travail) {
  using R = std::invoke_result_t<F&>;
  if (sur_fil_ecriture()) return travail();
  std::packaged_task<R()> tache(std::move(travail));
  auto futur = tache.get_future();
  mettre_en_file_ecriture([tache = std::move(tache)]() mutable { tache(); });
  return futur.get();
}

// Blocks until every write queued before the call has ended: the program's
// end calls it so that the last save reaches the disk. Returns at once when
// nothing is queued, and on the writer thread itself.
void attendre_ecritures();

}  // namespace zelto
