/*
 * Wraps the system calls for files, descriptors, environment and diagnostics, and hands failures
 * back as values. Saving a file chains several helpers: a Descripteur holds a fresh temporary
 * file, ecrire_tout fills it, and it is flushed, closed and renamed over the target before the
 * folder is flushed in turn. Reading goes through one bounded routine, which the unbounded form
 * calls with the largest limit. Error numbers are taken before cleanup can change errno.
 */
#include "commun/systeme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "commun/unicode.hpp"

namespace zelto {

std::string description_erreur(int numero) {
  char tampon[256];
  // GNU strerror_r returns the text, possibly not in the buffer.
  return strerror_r(numero, tampon, sizeof tampon);
}

std::string raison_systeme(int numero) {
  switch (numero) {
    case ENOSPC: return "le disque est plein.";
    case EDQUOT: return "votre quota d’espace disque est atteint.";
    case EROFS: return "le disque est en lecture seule.";
    case EACCES:
    case EPERM: return "le système refuse l’accès à cet endroit.";
    case EISDIR: return "un dossier porte le nom du fichier.";
    default: return description_erreur(numero) + ".";
  }
}

std::optional<std::string> variable_utf8(const char* nom) {
  const char* valeur = std::getenv(nom);
  // Unset and invalid look the same to the caller, while a variable set to nothing gives an empty
  // string.
  if (valeur == nullptr || !utf8_valide(valeur)) return std::nullopt;
  return std::string(valeur);
}

std::string texte_chemin(const std::filesystem::path& chemin) { return utf8_remplacer_invalides(chemin.native()); }

// Works on the text, unlike the path operator /, where an absolute right part replaces the left
// one: "/a" and "/b" give "/a//b" here. An empty left part adds no slash, so a relative name stays
// relative.
std::filesystem::path joindre(const std::filesystem::path& gauche, std::string_view droite) {
  std::string texte = gauche.native();
  if (!texte.empty() && texte.back() != '/') texte += '/';
  texte += droite;
  return std::filesystem::path(std::move(texte));
}

bool est_fichier_regulier(const std::filesystem::path& chemin) {
  struct stat etat;
  return ::stat(chemin.c_str(), &etat) == 0 && S_ISREG(etat.st_mode);
}

std::expected<void, std::string> creer_dossiers(const std::filesystem::path& dossier, unsigned mode) {
  if (dossier.empty()) return {};
  if (::mkdir(dossier.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int numero = errno;
  // ENOENT means that a parent is missing: the recursion climbs to an ancestor that exists, then
  // creates the folders on the way back. The root is its own parent, and the last test stops
  // there.
  if (numero == ENOENT && dossier.has_parent_path() && dossier.parent_path() != dossier) {
    if (auto parent = creer_dossiers(dossier.parent_path(), mode); !parent) return parent;
    if (::mkdir(dossier.c_str(), static_cast<mode_t>(mode)) == 0) return {};
    numero = errno;
  }
  struct stat etat;
  // Another process may have created the folder in the meantime, which is as good as creating it
  // here. A link to a folder counts too; a plain file of that name keeps the EEXIST error.
  if (numero == EEXIST && ::stat(dossier.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode)) return {};
  return std::unexpected(description_erreur(numero));
}

std::expected<std::string, EchecLecture> lire_fichier_borne(const std::filesystem::path& chemin, std::size_t limite) {
  // EFBIG doubles as the mark of the size limit, so trop_grand follows from the number alone.
  auto echec = [](int numero) { return std::unexpected(EchecLecture{numero == EFBIG, description_erreur(numero)}); };
  Descripteur fichier{::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (!fichier.valide()) return echec(errno);
  struct stat etat;
  // Asking the open descriptor rather than the path ensures that the file examined is the one
  // read.
  if (::fstat(fichier.get(), &etat) != 0) return echec(errno);
  // Opening a folder read-only succeeds, so its error has to be raised by hand.
  if (S_ISDIR(etat.st_mode)) return echec(EISDIR);
  if (!S_ISREG(etat.st_mode)) return std::unexpected(EchecLecture{false, "Not a regular file"});
  if (static_cast<std::uintmax_t>(etat.st_size) > limite) return echec(EFBIG);
  std::string contenu;
  // Only a hint, taken after the limit test so that it never reserves more than the limit. The
  // loop reads to the end of the file whatever size was announced.
  contenu.reserve(static_cast<std::size_t>(etat.st_size));
  char tampon[65536];
  for (;;) {
    const ssize_t lus = ::read(fichier.get(), tampon, sizeof tampon);
    if (lus < 0) {
      if (errno == EINTR) continue;
      return echec(errno);
    }
    if (lus == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (static_cast<std::size_t>(lus) > limite - contenu.size()) return echec(EFBIG);
    // The test above keeps the content within the limit, so its subtraction cannot wrap. With a
    // limit of 10 and 8 bytes held, a read of 3 is refused.
    contenu.append(tampon, static_cast<std::size_t>(lus));
  }
  return contenu;
}

std::expected<std::string, std::string> lire_fichier(const std::filesystem::path& chemin) {
  auto contenu = lire_fichier_borne(chemin, SIZE_MAX);
  if (!contenu) return std::unexpected(std::move(contenu.error().detail));
  return std::move(*contenu);
}

std::expected<void, EchecRemplacement> remplacer_fichier(const std::filesystem::path& cible,
                                                         const std::filesystem::path& temporaire,
                                                         std::string_view contenu, unsigned mode,
                                                         OptionsRemplacement options) {
  using Etape = EchecRemplacement::Etape;
  // The number arrives by value, so the errno of unlink cannot replace the real cause.
  auto echec = [&temporaire](Etape etape, int numero) {
    ::unlink(temporaire.c_str());
    return std::unexpected(EchecRemplacement{etape, description_erreur(numero), numero});
  };
  struct stat ancien;
  // Read before the rename, after which the old file's bits can no longer be found under this
  // name.
  const bool garder_mode = !options.imposer_mode && ::stat(cible.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode);
  // Created afresh, so that the umask applies to a new file's bits and no
  // leftover of a failed save lends it its own.
  ::unlink(temporaire.c_str());
  Descripteur fichier{
      ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode))};
  // Not opened, nothing of ours to remove: what holds the name (a folder, a
  // link) is not this save's.
  if (!fichier.valide()) {
    const int numero = errno;
    return std::unexpected(EchecRemplacement{Etape::Ecriture, description_erreur(numero), numero});
  }
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  const mode_t bits = garder_mode ? ancien.st_mode & 07777 : static_cast<mode_t>(mode);
  // fchmod ignores the umask, unlike the mode given to open. It is skipped for a plain new file,
  // so 0666 under a umask of 022 stays 0644.
  if ((garder_mode || options.imposer_mode) && ::fchmod(fichier.get(), bits) != 0) return echec(Etape::Ecriture, errno);
  if (auto ecrit = ecrire_tout(fichier.get(), contenu.data(), contenu.size()); !ecrit)
    return echec(Etape::Ecriture, ecrit.error());
  // The data reaches the disk before the name does: a rename that outlives a
  // power loss must not point at an empty file.
  if (::fsync(fichier.get()) != 0) return echec(Etape::Ecriture, errno);
  // Closed explicitly because the destructor discards the result, and some file systems report a
  // write error only here.
  if (fichier.fermer() != 0) return echec(Etape::Ecriture, errno);
  {
    // Without a mutex the lock is empty and does nothing. The block ends before the folder is
    // flushed, so that nobody waits for the disk.
    std::unique_lock verrou =
        options.verrou_renommage ? std::unique_lock(*options.verrou_renommage) : std::unique_lock<std::mutex>();
    if (::rename(temporaire.c_str(), cible.c_str()) != 0) return echec(Etape::Renommage, errno);
  }
  synchroniser_dossier(cible.has_parent_path() ? cible.parent_path() : std::filesystem::path("."));
  return {};
}

void synchroniser_dossier(const std::filesystem::path& dossier) {
  // The new content is in place whatever happens here: a folder that cannot
  // be flushed only loses the guarantee across a power loss.
  Descripteur d{::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.valide()) (void)::fsync(d.get());
}

Descripteur& Descripteur::operator=(Descripteur&& autre) noexcept {
  // Without this test a self-move would close the descriptor and then hold -1.
  if (this != &autre) {
    (void)fermer();
    fd_ = autre.release();
  }
  return *this;
}

Descripteur::~Descripteur() { (void)fermer(); }

int Descripteur::fermer() noexcept {
  if (fd_ < 0) return 0;
  // The number is forgotten before close runs, so the destructor cannot close it again after an
  // error, when another thread may already have received the same number.
  return ::close(release());
}

std::expected<Tuyau, int> ouvrir_tuyau(int drapeaux) noexcept {
  int fd[2];
  if (::pipe2(fd, O_CLOEXEC | drapeaux) != 0) return std::unexpected(errno);
  return Tuyau{Descripteur(fd[0]), Descripteur(fd[1])};
}

// A write may take fewer bytes than asked: if 4 of 10 are taken, the pointer moves by 4 and 6
// remain. A size of zero succeeds without any write.
std::expected<void, int> ecrire_tout(int fd, const void* donnees, std::size_t taille) noexcept {
  const char* reste = static_cast<const char*>(donnees);
  while (taille > 0) {
    const ssize_t n = ::write(fd, reste, taille);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    reste += n;
    taille -= static_cast<std::size_t>(n);
  }
  return {};
}

void ligne_diagnostic(std::string_view ligne) {
  std::string texte;
  texte.reserve(ligne.size() + 1);
  texte += ligne;
  texte += '\n';
  std::fwrite(texte.data(), 1, texte.size(), stderr);
  std::fflush(stderr);
}

std::string texte_exception() {
  try {
    // Rethrows the exception being handled to learn its type; outside a handler this would end the
    // program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erreur inconnue";
  }
}

void ligne_exception(std::string_view contexte) noexcept {
  try {
    std::string ligne(contexte);
    ligne += " : ";
    ligne += texte_exception();
    ligne_diagnostic(ligne);
  } catch (...) {
    // Out of memory while reporting: nothing sensible is left to do.
  }
}

std::expected<std::filesystem::path, std::string> executable_courant() {
  std::error_code erreur;
  // Linux gives the running program's path through this link, and appends " (deleted)" if the file
  // has since been removed.
  auto chemin = std::filesystem::read_symlink("/proc/self/exe", erreur);
  if (erreur) return std::unexpected(description_erreur(erreur.value()));
  return chemin;
}

}  // namespace zelto
