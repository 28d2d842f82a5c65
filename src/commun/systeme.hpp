#pragma once
// Operating-system helpers: error descriptions, environment, files.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

// The system's description of an errno value ("Permission denied").
std::string description_erreur(int numero);

// Why a file could not be saved, for the user: a French sentence for the
// failures people meet (no space, quota, read-only disk, access refused, a
// folder in the way), whatever the locale; the system's description, as a
// sentence, for the rest.
std::string raison_systeme(int numero);

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> variable_utf8(const char* nom);

// A path in its textual form, invalid UTF-8 shown as U+FFFD.
std::string texte_chemin(const std::filesystem::path& chemin);

// Joins with one "/" between the parts unless the left part ends with one.
std::filesystem::path joindre(const std::filesystem::path& gauche, std::string_view droite);

// Present means: status read following symbolic links says regular file.
bool est_fichier_regulier(const std::filesystem::path& chemin);

// The program's own folders (configuration, data) and its private files
// (settings, history), as the XDG base directory convention asks: nobody else
// reads what the user dictated.
inline constexpr unsigned MODE_DOSSIER_PRIVE = 0700;
inline constexpr unsigned MODE_FICHIER_PRIVE = 0600;

// mkdir -p; each folder it creates gets `mode` before the umask, and folders
// already there keep theirs. The error is the system's description.
std::expected<void, std::string> creer_dossiers(const std::filesystem::path& dossier, unsigned mode = 0777);

// Reads a whole regular file. Anything else (a FIFO, a device, a folder) is
// refused without blocking: opening a FIFO with no writer would wait for one.
// The error is the system's description.
std::expected<std::string, std::string> lire_fichier(const std::filesystem::path& chemin);

// The same, refusing a file longer than `limite` bytes without reading it
// whole, so that a huge file costs neither the memory nor the time.
struct EchecLecture {
  bool trop_grand = false;
  std::string detail;  // the system's description
};
std::expected<std::string, EchecLecture> lire_fichier_borne(const std::filesystem::path& chemin, std::size_t limite);

// Writes `contenu` to `temporaire` (created afresh, flushed to disk), renames
// it over `cible`, then flushes the folder: after a crash or a power loss the
// file holds the old content or the new one, never nothing. A failure removes
// the temporary file, which would otherwise hold its space (a full disk stays
// full). A new file gets `mode` before the umask; one that replaces a regular
// file keeps that file's permission bits, as its owner set them, unless the
// options impose `mode` exactly. `verrou_renommage`, when given, is held
// around the rename alone: the writing and flushing never wait for it.
struct EchecRemplacement {
  enum class Etape { Ecriture, Renommage } etape;
  std::string detail;
  int numero = 0;  // the errno behind `detail`
};
struct OptionsRemplacement {
  bool imposer_mode = false;
  std::mutex* verrou_renommage = nullptr;
};
std::expected<void, EchecRemplacement> remplacer_fichier(const std::filesystem::path& cible,
                                                         const std::filesystem::path& temporaire,
                                                         std::string_view contenu, unsigned mode = 0666,
                                                         OptionsRemplacement options = {});

// Flushes a folder's entries to disk (a rename or a creation in it); a file
// system that cannot is no fault.
void synchroniser_dossier(const std::filesystem::path& dossier);

// A file descriptor, closed at the end of its scope; one owner at a time.
class Descripteur {
 public:
  Descripteur() = default;
  explicit Descripteur(int fd) noexcept : fd_(fd) {}
  Descripteur(Descripteur&& autre) noexcept : fd_(autre.release()) {}
  Descripteur& operator=(Descripteur&& autre) noexcept;
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur();

  int get() const noexcept { return fd_; }
  bool valide() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over to whoever closes it next.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, giving what close gives (0 when there was nothing to close).
  int fermer() noexcept;

 private:
  int fd_ = -1;
};

// Both ends of a pipe, close-on-exec (with `drapeaux` besides, such as
// O_NONBLOCK). The error is the errno value.
struct Tuyau {
  Descripteur lecture;
  Descripteur ecriture;
};
std::expected<Tuyau, int> ouvrir_tuyau(int drapeaux = 0) noexcept;

// Writes all of `taille` bytes, again after EINTR. The error is the errno
// value; a write that takes nothing is EIO, never a loop. A non-blocking
// descriptor that is full gives EAGAIN, the bytes before it being written.
std::expected<void, int> ecrire_tout(int fd, const void* donnees, std::size_t taille) noexcept;

// One diagnostic line on standard error, written in one piece so that lines
// from several threads never mix.
void ligne_diagnostic(std::string_view ligne);

// Inside a catch block: the caught exception's what(), or "erreur inconnue".
std::string texte_exception();

// Inside a catch block: "CONTEXTE : WHAT" as one diagnostic line, for work that
// has nobody left to tell. Never throws.
void ligne_exception(std::string_view contexte) noexcept;

// Path of the running executable, as the kernel reports it.
std::expected<std::filesystem::path, std::string> executable_courant();

}  // namespace zelto
