#pragma once
// The tray as the application shows it: each state's picture and tooltip,
// the label of the menu item `dicter`, the window brought forward, and the
// handlers of the icon's clicks and of its menu.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/application.hpp"
#include "commun/verrou.hpp"
#include "plateforme/gtk/application_gtk.hpp"
#include "plateforme/gtk/plateau.hpp"

namespace zelto {

inline constexpr std::string_view ICONE_PRINCIPALE = "principale";

// "Zelto : prêt", "Zelto : enregistrement", "Zelto : transcription en cours".
std::string_view infobulle_etat(EtatIcone etat);

// A managed state: the tray menu item `dicter`, stored once by the set-up.
// Its lock is held only to copy the handle.
struct ElementMenuDictee : Verrou<std::optional<ElementMenu>> {};

// A managed state: the application's tray icons, found by identifier at each
// change. Main thread only, created and dropped there.
class IconesPlateau {
 public:
  void ajouter(std::unique_ptr<IconePlateau> icone) { icones_.push_back(std::move(icone)); }
  IconePlateau* trouver(std::string_view identifiant) const;

 private:
  std::vector<std::unique_ptr<IconePlateau>> icones_;
};

// Main thread: the tray icon `principale` shows the state's picture, decoded
// now from its embedded PNG, then its tooltip. Without the icon, nothing
// changes and it succeeds; a failure leaves what follows it unchanged.
std::expected<void, std::string> montrer_etat_plateau(Application& application, EtatIcone etat);

// Main thread: the text of the stored menu item `dicter`. Without one (or
// with its lock unusable), nothing changes and it succeeds.
std::expected<void, std::string> ecrire_libelle_dictee(Application& application, std::string_view libelle);

// What the GTK-backed handle carries out on the main thread for
// afficher_etat_icone and libeller_menu_dictee.
class ServicePlateauApplication final : public ServicePlateau {
 public:
  explicit ServicePlateauApplication(Application& application) : application_(application) {}
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    return montrer_etat_plateau(application_, etat);
  }
  std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) override {
    return ecrire_libelle_dictee(application_, libelle);
  }

 private:
  Application& application_;
};

// Un-minimises, shows and focuses the window `main`; failures are dropped.
void montrer_fenetre_principale(Application& application);

// The icon's click handler: a left-button release shows the window.
void clic_icone(Application& application, const EvenementIcone& evenement);

// The menu handler, by the chosen item's identifier: `quitter` ends the
// program with status 0, `ouvrir` shows the window, `dicter` stops the
// recording in progress or starts one.
void menu_icone(Application& application, std::string_view identifiant);

}  // namespace zelto
