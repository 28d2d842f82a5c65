#include "commun/systeme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<std::string> variable_utf8(const char* nom) {
  const char* valeur = std::getenv(nom);
  if (valeur == nullptr || !utf8_valide(valeur)) return std::nullopt;
  return std::string(valeur);
}

std::string texte_chemin(const std::filesystem::path& chemin) {
  return utf8_remplacer_invalides(chemin.native());
}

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

std::expected<void, std::string> creer_dossiers(const std::filesystem::path& dossier) {
  if (dossier.empty()) return {};
  if (::mkdir(dossier.c_str(), 0777) == 0) return {};
  int numero = errno;
  if (numero == ENOENT && dossier.has_parent_path() && dossier.parent_path() != dossier) {
    if (auto parent = creer_dossiers(dossier.parent_path()); !parent) return parent;
    if (::mkdir(dossier.c_str(), 0777) == 0) return {};
    numero = errno;
  }
  struct stat etat;
  if (numero == EEXIST && ::stat(dossier.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode)) return {};
  return std::unexpected(description_erreur(numero));
}

std::expected<std::string, std::string> lire_fichier(const std::filesystem::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(description_erreur(errno));
  std::string contenu;
  char tampon[65536];
  for (;;) {
    const ssize_t lus = ::read(fd, tampon, sizeof tampon);
    if (lus < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return std::unexpected(description_erreur(numero));
    }
    if (lus == 0) break;
    contenu.append(tampon, static_cast<std::size_t>(lus));
  }
  ::close(fd);
  return contenu;
}

std::expected<void, EchecRemplacement> remplacer_fichier(const std::filesystem::path& cible,
                                                          const std::filesystem::path& temporaire,
                                                          std::string_view contenu) {
  using Etape = EchecRemplacement::Etape;
  auto echec = [](Etape etape, int numero) {
    return std::unexpected(EchecRemplacement{etape, description_erreur(numero)});
  };
  const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return echec(Etape::Ecriture, errno);
  for (std::size_t ecrits = 0; ecrits < contenu.size();) {
    const ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return echec(Etape::Ecriture, numero);
    }
    ecrits += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int numero = errno;
    ::close(fd);
    return echec(Etape::Ecriture, numero);
  }
  if (::close(fd) != 0) return echec(Etape::Ecriture, errno);
  if (::rename(temporaire.c_str(), cible.c_str()) != 0) return echec(Etape::Renommage, errno);
  return {};
}

Descripteur::~Descripteur() {
  if (fd >= 0) ::close(fd);
}

int Descripteur::fermer() {
  const int resultat = ::close(fd);
  fd = -1;
  return resultat;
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
  auto chemin = std::filesystem::read_symlink("/proc/self/exe", erreur);
  if (erreur) return std::unexpected(description_erreur(erreur.value()));
  return chemin;
}

}  // namespace zelto
