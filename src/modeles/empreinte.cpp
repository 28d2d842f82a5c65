/*
 * Computes SHA-256 digests of files and uses them to verify a downloaded model. A verification
 * first compares the size, then hashes the file as a blocking job, then writes or removes the
 * marker that etat_modele reads to call a model verified. lancer_verification_modele gives its
 * result to a continuation, while verifier_modele waits for that same path and returns the result.
 * Errors travel as French text ready to be shown.
 */
#include "modeles/empreinte.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

#include "commun/systeme.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

namespace {

// Small enough for each block to be hashed while it is still in the core's
// own cache after the copy out of the page cache: 1 MiB blocks made the
// digest a quarter slower than `openssl dgst` (bench_empreinte).
constexpr std::size_t TAILLE_BLOC = 65536;

// Lets unique_ptr free the context on every way out of empreinte_fichier, early error returns
// included.
struct LibererContexte {
  void operator()(EVP_MD_CTX* contexte) const { EVP_MD_CTX_free(contexte); }
};

std::string erreur_openssl() {
  char tampon[256];
  // Takes the oldest error off OpenSSL's queue; the text is cut to fit the buffer and is
  // zero-terminated.
  ERR_error_string_n(ERR_get_error(), tampon, sizeof tampon);
  return tampon;
}

// Digests are ASCII: bytes are characters.
std::string_view prefixe(std::string_view texte, std::size_t n) { return texte.substr(0, std::min(n, texte.size())); }

}  // namespace

std::expected<std::string, std::string> empreinte_fichier(const std::filesystem::path& chemin) {
  Descripteur fichier{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fichier.fd < 0) return std::unexpected("Lecture impossible : " + description_erreur(errno));
  ::posix_fadvise(fichier.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, LibererContexte> contexte(EVP_MD_CTX_new());
  if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("Lecture interrompue : " + erreur_openssl());

  std::vector<unsigned char> tampon(TAILLE_BLOC);
  for (;;) {
    // A read may give fewer bytes than asked, so the count it returns is what gets hashed; 0 marks
    // the end of the file.
    const ssize_t lus = ::read(fichier.fd, tampon.data(), tampon.size());
    if (lus < 0) return std::unexpected("Lecture interrompue : " + description_erreur(errno));
    if (lus == 0) break;
    if (EVP_DigestUpdate(contexte.get(), tampon.data(), static_cast<std::size_t>(lus)) != 1)
      return std::unexpected("Lecture interrompue : " + erreur_openssl());
  }

  unsigned char resume[EVP_MAX_MD_SIZE];
  unsigned int longueur = 0;
  if (EVP_DigestFinal_ex(contexte.get(), resume, &longueur) != 1)
    return std::unexpected("Lecture interrompue : " + erreur_openssl());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string texte;
  texte.reserve(2 * longueur);
  for (unsigned int i = 0; i < longueur; ++i) {
    // High half first, two digits a byte: 0xa7 gives 10, 'a', then 7, '7'. The 32 bytes of SHA-256
    // make 64 characters, in lower case like the catalogue's, since the two are compared as text.
    texte += HEX[resume[i] >> 4];
    texte += HEX[resume[i] & 0x0f];
  }
  return texte;
}

std::expected<std::string, std::string> empreinte_modele(const FicheModele& fiche) {
  const auto chemin = chemin_fichier_modele(fiche.fichier);
  if (!chemin) return std::unexpected(chemin.error());
  return empreinte_fichier(*chemin);
}

std::expected<std::string, std::string> empreinte_modele(std::string_view identifiant) {
  const FicheModele* fiche = fiche_modele(identifiant);
  if (fiche == nullptr) return std::unexpected(std::string("Modèle inconnu"));
  return empreinte_modele(*fiche);
}

std::string message_empreinte_differente(std::string_view attendu, std::string_view obtenu) {
  return fmt::format(
      "Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu {}\u2026, obtenu {}\u2026.",
      attendu, obtenu);
}

std::expected<void, std::string> ecrire_marque(const std::filesystem::path& chemin, std::string_view empreinte) {
  // Whole or absent after a power loss: an empty marker would disown a good file.
  std::filesystem::path temporaire = chemin;
  // Added after the whole name, so "ggml-small.bin.verifie" becomes "ggml-small.bin.verifie.tmp"
  // in the same folder.
  temporaire += ".tmp";
  if (auto ecrite = remplacer_fichier(chemin, temporaire, empreinte); !ecrite)
    return std::unexpected("Marque non écrite : " + ecrite.error().detail);
  return {};
}

std::expected<EtatModele, std::string> verifier_modele(Application& application, std::string_view identifiant) {
  const FicheModele* fiche = fiche_modele(identifiant);
  if (fiche == nullptr) return std::unexpected(std::string("Modèle inconnu"));
  return verifier_modele(application, *fiche);
}

namespace {

// After the digest: the marker written or removed, then the model's state.
std::expected<EtatModele, std::string> conclure_verification(const FicheModele& fiche,
                                                             const std::expected<std::string, std::string>& empreinte) {
  // A digest that could not be computed says nothing about the content, so an existing marker is
  // left as it is.
  if (!empreinte) return std::unexpected(empreinte.error());

  const auto marque = chemin_marque_verifiee(fiche);
  if (!marque) return std::unexpected(marque.error());

  // The marker goes before the error is returned; otherwise a file verified earlier and damaged
  // since, at the same size, would still be shown as verified. An absent marker is no problem, so
  // the result of unlink is ignored.
  if (*empreinte != fiche.empreinte) {
    ::unlink(marque->c_str());
    // Twelve digits are enough to tell the two apart on screen: "1be3a9b20638" for the small
    // model.
    return std::unexpected(message_empreinte_differente(prefixe(fiche.empreinte, 12), prefixe(*empreinte, 12)));
  }

  if (auto ecrite = ecrire_marque(*marque, *empreinte); !ecrite) return std::unexpected(ecrite.error());

  // Read back from the disk after the marker is written, so the state returned already counts it.
  return etat_modele(fiche, charger_reglages().model);
}

}  // namespace

void lancer_verification_modele(Application& application, const FicheModele& fiche, SuiteVerification suite) {
  const auto chemin = chemin_fichier_modele(fiche.fichier);
  // When the path or the size is wrong, the continuation runs before this function returns; a
  // caller must be ready for that.
  if (!chemin) return suite(std::unexpected(chemin.error()));

  struct stat etat;
  // A missing file counts as 0 bytes and gets the same message as a partial one. The comparison
  // spares reading gigabytes of a file that cannot match.
  const std::uint64_t taille = ::stat(chemin->c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
  if (taille != fiche.taille)
    return suite(std::unexpected(std::string("Le fichier n'a pas la taille attendue : il est incomplet.")));

  enchainer_bloquant(
      application, [copie = fiche] { return empreinte_modele(copie); },
      [copie = fiche, suite = std::move(suite)](FinBloquante<std::expected<std::string, std::string>> fin) mutable {
        // Two layers of failure: this one is the job itself, while an error of the digest is
        // inside *fin and is handled by conclure_verification.
        if (!fin) return suite(std::unexpected(fmt::format("Vérification interrompue : {}", fin.error())));
        suite(conclure_verification(copie, *fin));
      });
}

std::expected<EtatModele, std::string> verifier_modele(Application& application, const FicheModele& fiche) {
  // Going through the continuation form keeps the size check, the messages and the marker handling
  // the same for both.
  return attendre_suite<std::expected<EtatModele, std::string>>(
      [&](auto suite) { lancer_verification_modele(application, fiche, std::move(suite)); });
}

}  // namespace zelto
