/*
 * Keeps the tray in step with dictation and turns tray input into actions. State changes look up
 * the icon or the stored menu item in the application's managed states and succeed quietly when it
 * is absent. Clicks and menu choices go the other way, to the window, the exit or the dictation
 * functions.
 */
#include "application/plateau.hpp"

#include "application/icones_plateau.hpp"
#include "dictee/dictee.hpp"

namespace zelto {

std::string_view infobulle_etat(EtatIcone etat) {
  switch (etat) {
    case EtatIcone::Pret: return "Zelto : prêt";
    case EtatIcone::Enregistrement: return "Zelto : enregistrement";
    case EtatIcone::TranscriptionEnCours: return "Zelto : transcription en cours";
  }
  return "Zelto";
}

// The returned pointer is borrowed from the list, and null means not found. With duplicate
// identifiers, the first added wins.
IconePlateau* IconesPlateau::trouver(std::string_view identifiant) const {
  for (const auto& icone : icones_)
    if (icone->identifiant() == identifiant) return icone.get();
  return nullptr;
}

std::expected<void, std::string> montrer_etat_plateau(Application& application, EtatIcone etat) {
  IconePlateau* icone = application.etat<IconesPlateau>().trouver(ICONE_PRINCIPALE);
  if (!icone) return {};
  // Decoding comes before any change to the icon, so a bad image leaves both picture and tooltip
  // as they were.
  auto image = decoder_image_plateau(icone_plateau_png(etat));
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto posee = icone->definir_image(std::move(*image)); !posee) return posee;
  return icone->definir_infobulle(std::string(infobulle_etat(etat)));
}

std::expected<void, std::string> ecrire_libelle_dictee(Application& application, std::string_view libelle) {
  std::optional<ElementMenu> element;
  {
    auto garde = application.etat<ElementMenuDictee>().verrouiller();
    if (garde.inutilisable() || !garde->has_value()) return {};
    // Copied out so that the lock is released before the menu item is changed.
    element = **garde;
  }
  return element->definir_texte(libelle);
}

void montrer_fenetre_principale(Application& application) { application.montrer_fenetre(); }

void clic_icone(Application& application, const EvenementIcone& evenement) {
  // One click has a press and a release; reacting to the release alone shows the window once.
  if (evenement.sorte == EvenementIcone::Sorte::Clic && evenement.bouton == EvenementIcone::Bouton::Gauche &&
      evenement.phase == EvenementIcone::Phase::Relachement)
    montrer_fenetre_principale(application);
}

void menu_icone(Application& application, std::string_view identifiant) {
  if (identifiant == "quitter") {
    application.quitter(0);
  } else if (identifiant == "ouvrir") {
    montrer_fenetre_principale(application);
  } else if (identifiant == "dicter") {
    bool enregistrement = false;
    {
      // The scope ends the lock before dictation is started or stopped. An unusable lock counts as
      // no recording, so the choice then starts one.
      auto en_cours = application.etat<EnCours>().verrouiller();
      enregistrement = !en_cours.inutilisable() && en_cours->has_value();
    }
    const PoigneeApplication poignee = application.weak_from_this().lock();
    if (enregistrement)
      arreter_dictee(poignee);
    else
      demarrer_dictee(poignee);
  }
}

}  // namespace zelto
