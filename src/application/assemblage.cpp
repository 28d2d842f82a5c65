#include "application/assemblage.hpp"

#include <fmt/format.h>

#include "application/icones_plateau.hpp"
#include "application/plateau.hpp"
#include "application/raccourci.hpp"
#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "plateforme/gtk/coquille.hpp"
#include "plateforme/gtk/raccourcis_globaux.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

std::expected<void, std::string> preparer_application(Application& application, Coquille& coquille,
                                                      bool fenetre_visible) {
  // Created in this order, shown in the order of the menu below.
  ElementMenu ouvrir = ElementMenu::item("ouvrir", "Ouvrir Zelto");
  ElementMenu dicter = ElementMenu::item("dicter", "Dicter");
  ElementMenu separateur = ElementMenu::separateur();
  ElementMenu quitter = ElementMenu::item("quitter", "Quitter");
  {
    auto element = application.etat<ElementMenuDictee>().verrouiller();
    *element = dicter;
  }
  auto image = decoder_image_plateau(icone_plateau_png(EtatIcone::Pret));
  if (!image) return std::unexpected("image de l’icône de la zone de notification : " + image.error());
  // The handlers hold the application weakly: it owns the icon.
  const std::weak_ptr<Application> faible = application.weak_from_this();
  auto icone = IconePlateau::creer({
      .identifiant = std::string(ICONE_PRINCIPALE),
      .titre = "Zelto",
      .menu = {dicter, ouvrir, separateur, quitter},
      .image = std::move(*image),
      .infobulle = std::string(infobulle_etat(EtatIcone::Pret)),
      .menu_sur_clic_gauche = false,
      .sur_clic =
          [faible](const EvenementIcone& evenement) {
            if (const auto vivante = faible.lock()) clic_icone(*vivante, evenement);
          },
      .sur_menu =
          [faible](std::string_view identifiant) {
            if (const auto vivante = faible.lock()) menu_icone(*vivante, identifiant);
          },
  });
  if (!icone) return std::unexpected("icône de la zone de notification : " + icone.error());
  application.etat<IconesPlateau>().ajouter(std::move(*icone));

  const Reglages reglages = charger_reglages();
  std::string raccourci = reglages.hotkey;
  // A shortcut in the file that cannot be read would leave no way to dictate
  // and nothing to say why: the default stands in, and the user is told where
  // they look, the page once it listens.
  if (!analyser_raccourci(normaliser_raccourci(raccourci))) {
    const std::string defaut = reglages_par_defaut().hotkey;
    const std::string avis =
        fmt::format("Le raccourci « {} » n’est pas valide. Le raccourci par défaut « {} » est utilisé à sa place.",
                    raccourci, defaut);
    ligne_diagnostic("raccourci global : " + avis);
    if (reglages.notifications) (void)application.notifier("Zelto", avis);
    (void)coquille.emettre_ou_garder("dictee-probleme", chaine_json(avis));
    raccourci = defaut;
  }
  if (auto enregistre = enregistrer_raccourci(application, raccourci); !enregistre)
    ligne_diagnostic("raccourci global : " + enregistre.error());

  if (!fenetre_visible)
    if (Fenetre* fenetre = coquille.fenetre(coquille.contexte().fenetre.label)) fenetre->cacher();
  return {};
}

bool masquer_a_la_fermeture(Fenetre& fenetre) {
  fenetre.cacher();
  return true;
}

}  // namespace zelto
