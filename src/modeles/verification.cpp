/*
 * Checks a model file already on disk against its catalogue row and records the outcome in a
 * marker file. The size is compared on the calling thread, so a truncated file is turned away
 * without being hashed. A file of the right length is hashed on the blocking pool, and the
 * continuation compares digests, then updates the marker. The waiting forms wrap the callback
 * form, so both follow the same path.
 */
#include "modeles/verification.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "reglages/fichier_reglages.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto {

namespace {

// Digests are ASCII: bytes are characters.
std::string_view prefixe(std::string_view texte, std::size_t n) { return texte.substr(0, std::min(n, texte.size())); }

}  // namespace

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

std::expected<EtatModele, std::string> verifier_modele(Application& application, std::string_view identifiant) {
  const FicheModele* fiche = fiche_modele(identifiant);
  if (fiche == nullptr) return std::unexpected(std::string("Modèle inconnu"));
  return verifier_modele(application, *fiche);
}

namespace {

// After the digest: the marker written or removed, then the model's state.
std::expected<EtatModele, std::string> conclure_verification(const FicheModele& fiche,
                                                             const std::expected<std::string, std::string>& empreinte) {
  // A digest that could not be computed says nothing about the content, so the marker is left as
  // it was.
  if (!empreinte) return std::unexpected(empreinte.error());

  const auto marque = chemin_marque_verifiee(fiche);
  if (!marque) return std::unexpected(marque.error());

  // The marker goes before the mismatch is reported, otherwise a file that passed earlier would
  // keep its verified mark.
  if (*empreinte != fiche.empreinte) {
    ::unlink(marque->c_str());
    // Only the message is cut to 12 characters; the comparison above used the whole digests.
    return std::unexpected(message_empreinte_differente(prefixe(fiche.empreinte, 12), prefixe(*empreinte, 12)));
  }

  if (auto ecrite = ecrire_marque(*marque, *empreinte); !ecrite) return std::unexpected(ecrite.error());

  return etat_modele(fiche, charger_reglages().model);
}

}  // namespace

void lancer_verification_modele(Application& application, const FicheModele& fiche, SuiteVerification suite) {
  const auto chemin = chemin_fichier_modele(fiche.fichier);
  if (!chemin) return suite(std::unexpected(chemin.error()));

  struct stat etat;
  // A file that cannot be examined counts as 0 bytes and gets the same answer as a truncated one.
  const std::uint64_t taille = ::stat(chemin->c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
  if (taille != fiche.taille)
    return suite(std::unexpected(std::string("Le fichier n’a pas la taille attendue : il est incomplet.")));

  // The row is copied into both closures because they may run after the caller's reference has
  // gone.
  enchainer_bloquant(
      application, [copie = fiche] { return empreinte_modele(copie); },
      [copie = fiche, suite = std::move(suite)](FinBloquante<std::expected<std::string, std::string>> fin) mutable {
        // Two failures are nested here: the outer one means the job itself did not finish, the
        // inner one is a digest error, left to `conclure_verification`.
        if (!fin) return suite(std::unexpected(fmt::format("Vérification interrompue : {}", fin.error())));
        suite(conclure_verification(copie, *fin));
      });
}

std::expected<EtatModele, std::string> verifier_modele(Application& application, const FicheModele& fiche) {
  return attendre_suite<std::expected<EtatModele, std::string>>(
      [&](auto suite) { lancer_verification_modele(application, fiche, std::move(suite)); });
}

}  // namespace zelto
