/*
 * Turns the shortcut text a user typed into a registered global shortcut that drives dictation.
 * The text is normalised, parsed, and registered in place of the previous ones; each key event
 * then reaches sur_raccourci, where a press starts dictation and any other event stops it, so the
 * keys are held while speaking.
 */
#include "application/raccourci.hpp"

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "dictee/dictee.hpp"

namespace zelto {

// Matching ignores ASCII case, but an unrecognised token is returned with its original case for
// the parser to judge.
std::string normaliser_touche(std::string_view jeton) {
  const std::string bas = minuscules_ascii(jeton);
  if (bas == "ctrl" || bas == "control") return "CommandOrControl";
  if (bas == "alt" || bas == "option") return "Alt";
  if (bas == "maj" || bas == "shift") return "Shift";
  if (bas == "cmd" || bas == "win" || bas == "meta" || bas == "super" || bas == "command") return "Super";
  return std::string(jeton);
}

// Empty pieces are dropped, so stray separators vanish: "Ctrl++d" splits into "Ctrl", "" and "d"
// and gives "CommandOrControl+d". An empty text gives an empty result.
std::string normaliser_raccourci(std::string_view texte) {
  std::string resultat;
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = texte.find('+', debut);
    const std::string_view morceau = rogner(texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
    if (!morceau.empty()) {
      if (!resultat.empty()) resultat += '+';
      resultat += normaliser_touche(morceau);
    }
    if (fin == std::string_view::npos) break;
    // When the text ends in '+', this equals its length, which substr accepts; the last piece is
    // then empty.
    debut = fin + 1;
  }
  return resultat;
}

std::expected<void, std::string> enregistrer_raccourci(Application& application, std::string_view texte) {
  const std::string normalise = normaliser_raccourci(texte);
  const auto raccourci = analyser_raccourci(normalise);
  if (!raccourci) return std::unexpected(fmt::format("Le raccourci « {} » n’est pas valide.", texte));

  const std::shared_ptr<ServiceRaccourcis> service = application.etat<RaccourcisGlobaux>().service;
  // Placed after parsing, so an invalid text leaves the current registrations alone. The outcome
  // is ignored and registration is attempted regardless.
  if (service) (void)service->tout_desenregistrer();

  ligne_diagnostic(fmt::format("raccourci : « {} » enregistré sous « {} »", texte, normalise));

  // Starts as a failure, so a missing service takes the same error path as a refused registration.
  std::expected<void, std::string> enregistrement = std::unexpected(std::string("aucun service de raccourcis globaux"));
  if (service) {
    // Weakly held: the service lives in the application's managed states.
    std::weak_ptr<Application> faible = application.weak_from_this();
    enregistrement = service->enregistrer(
        *raccourci, [faible](const Raccourci& r, EvenementRaccourci e) { sur_raccourci(faible.lock(), r, e); });
  }
  if (!enregistrement)
    return std::unexpected(fmt::format(
        "Le raccourci « {} » n’a pas pu être enregistré : il est peut-être déjà pris par une autre application. ({})",
        texte, enregistrement.error()));
  return {};
}

void sur_raccourci(const PoigneeApplication& application, const Raccourci&, EvenementRaccourci evenement) {
  if (evenement == EvenementRaccourci::Appui) {
    ligne_diagnostic("raccourci : appui");
    demarrer_dictee(application);
  } else {
    ligne_diagnostic("raccourci : relâchement");
    arreter_dictee(application);
  }
}

}  // namespace zelto
