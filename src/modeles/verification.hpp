#pragma once
// The check of a downloaded model against the catalogue: its size, then its
// digest, with the verified marker written or removed.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commun/application.hpp"
#include "modeles/catalogue.hpp"
#include "modeles/etat_modele.hpp"

namespace zelto {

// The digest of a model's file; the identifier form looks the row up first.
std::expected<std::string, std::string> empreinte_modele(const FicheModele& fiche);
std::expected<std::string, std::string> empreinte_modele(std::string_view identifiant);

std::string message_empreinte_differente(std::string_view attendu, std::string_view obtenu);

// The body of the page's `verifier_modele`: checks size then digest (the
// digest on the blocking pool), writes or removes the verified marker, and
// gives the model's state or the rejection text to `suite`, exactly once,
// without holding the calling thread while the digest runs.
using SuiteVerification = std::move_only_function<void(std::expected<EtatModele, std::string>)>;
void lancer_verification_modele(Application& application, const FicheModele& fiche, SuiteVerification suite);

// The same, waiting here for the end.
std::expected<EtatModele, std::string> verifier_modele(Application& application, std::string_view identifiant);
std::expected<EtatModele, std::string> verifier_modele(Application& application, const FicheModele& fiche);

}  // namespace zelto
