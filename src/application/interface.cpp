#include "application/interface.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "application/assemblage.hpp"
#include "application/catalogues_essai.hpp"
#include "application/commandes.hpp"
#include "application/configuration.hpp"
#include "application/plateau.hpp"
#include "application/raccourci.hpp"
#include "commun/systeme.hpp"
#include "dictee/affichage.hpp"
#include "dictee/dictee.hpp"
#include "dictee/travail.hpp"
#include "modeles/telechargement.hpp"
#include "moteur/installation.hpp"
#include "plateforme/glib.hpp"
#include "plateforme/gtk/application_gtk.hpp"
#include "plateforme/gtk/coquille.hpp"
#include "plateforme/gtk/instance_unique.hpp"
#include "plateforme/gtk/raccourcis_globaux.hpp"
#include "plateforme/https.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/reglages.hpp"
#include "ressources/ressources.hpp"

namespace zelto {

namespace {

constexpr std::size_t PILE_CONTEXTE = 8 * 1024 * 1024;

struct TravailContexte {
  std::expected<ContexteCoquille, std::string> resultat = std::unexpected(std::string("pas construit"));
};

void* sur_fil_contexte(void* donnees) noexcept {
  auto& travail = *static_cast<TravailContexte*>(donnees);
  try {
    travail.resultat = contexte_application(ressources_interface());
  } catch (...) {
    travail.resultat = std::unexpected(texte_exception());
  }
  return nullptr;
}

// The context is built on a thread with a stack of its own size; the main
// thread waits for it, so the two never run program code at once.
std::expected<ContexteCoquille, std::string> construire_contexte() {
  pthread_attr_t attributs;
  pthread_attr_init(&attributs);
  pthread_attr_setstacksize(&attributs, PILE_CONTEXTE);
  TravailContexte travail;
  pthread_t fil;
  const int erreur = pthread_create(&fil, &attributs, &sur_fil_contexte, &travail);
  pthread_attr_destroy(&attributs);
  if (erreur != 0) {
    ligne_diagnostic("zelto: unable to create thread with 8MiB stack: " + description_erreur(erreur));
    return std::unexpected(std::string());
  }
  pthread_join(fil, nullptr);
  if (!travail.resultat)
    ligne_diagnostic("zelto: la construction du contexte de l’application a échoué : " + travail.resultat.error());
  return std::move(travail.resultat);
}

int echec_demarrage(std::string_view cause) {
  ligne_diagnostic("zelto: l'interface n'a pas pu demarrer : " + std::string(cause));
  return 101;
}

// The name of the running program, or the status to end with when another
// one took this start over (0), or could not (101). Without a session bus
// there is nothing to guard against: the tray will say what is missing. A bus
// or a program that does not answer ends the start at once: each call waits
// DELAI_BUS at most.
std::expected<std::unique_ptr<InstanceUnique>, int> revendiquer_instance(bool fenetre_visible) {
  std::string cause;
  // Again only when the owner turned out to be gone: one that has just ended
  // holds the name until the bus notices, and then the call fails.
  for (int essai = 0; essai < 3; ++essai) {
    auto revendication = InstanceUnique::revendiquer(IDENTIFIANT_APPLICATION);
    if (!revendication) {
      if (revendication.error().nature == EchecBus::Nature::Refus) return std::unique_ptr<InstanceUnique>();
      return std::unexpected(echec_demarrage(revendication.error().texte));
    }
    if (*revendication) return std::move(*revendication);
    // At login the running program has nothing to show, but it must be there.
    auto jointe = fenetre_visible ? activer_instance(IDENTIFIANT_APPLICATION, activation_de_ce_demarrage())
                                  : joindre_instance(IDENTIFIANT_APPLICATION);
    if (jointe) return std::unexpected(0);
    cause = std::move(jointe.error().texte);
    if (jointe.error().nature != EchecBus::Nature::ProprietaireParti) break;
  }
  return std::unexpected(echec_demarrage("le programme déjà lancé ne répond pas : " + cause));
}

[[noreturn]] void finir(int statut) {
  // A save the page has asked for reaches the disk before the program ends.
  attendre_ecritures();
  // Pool threads may still run jobs: no static destructor may run under them.
  std::fflush(nullptr);
  // What is still queued on the session bus goes out first: the tray's
  // answer to the panel's "Quitter" click among others.
  if (const auto bus = reprendre(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  ::_exit(statut);
}

}  // namespace

int demarrer_interface(bool fenetre_visible, const OptionsInterface& options) {
  // Before anything a user could see twice: a window, a tray item, a grab.
  auto instance = revendiquer_instance(fenetre_visible);
  if (!instance) return instance.error();
  auto contexte = construire_contexte();
  if (!contexte) return 101;
  if (!gtk_init_check(nullptr, nullptr)) return echec_demarrage("aucun affichage graphique n’a pu être ouvert");
  // The web view's own files beside the program's, inside its folders.
  const auto donnees = dossier_donnees(IDENTIFIANT_APPLICATION);
  const auto cache = dossier_cache(IDENTIFIANT_APPLICATION);
  auto coquille =
      Coquille::creer(std::move(*contexte), {.automatisation = options.automatisation,
                                             .origine_essai = options.origine_essai,
                                             .donnees_web = donnees ? *donnees / "webkit" : std::filesystem::path(),
                                             .cache_web = cache ? *cache / "webkit" : std::filesystem::path()});
  if (!coquille) return echec_demarrage(coquille.error());
  // Lives until the process ends: jobs may hold it to the last moment.
  auto application = std::make_shared<ApplicationGtk>(**coquille);
  // The autostart service, with the argument of a start at login.
  application->gerer<DemarrageAutomatique>(demarrage_automatique_du_programme({"--autostart"}));
  if (options.autorite_essai) {
    auto https = configuration_https();
    https.autorite_supplementaire = *options.autorite_essai;
    configurer_https(std::move(https));
  }
  CataloguesCommandes catalogues;
  if (options.catalogue_essai) {
    auto essai = charger_catalogues_essai(*options.catalogue_essai);
    if (!essai) return echec_demarrage("catalogue d’essai illisible : " + essai.error());
    catalogues = std::move(*essai);
  }
  application->gerer<CataloguesCommandes>(std::move(catalogues));
  GestionnaireCommandes gestionnaire = [&handle = *application](Appel& appel) {
    return gestionnaire_commandes(handle, appel);
  };
  if (options.journal_appels) {
    gestionnaire = [suite = std::move(gestionnaire)](Appel& appel) {
      std::fputs(("appel : " + appel.commande + "\n").c_str(), stdout);
      std::fflush(stdout);
      return suite && suite(appel);
    };
  }
  (*coquille)->installer_gestionnaire(std::move(gestionnaire));
  // The global-shortcut service, with no shortcut yet: the set-up registers
  // the user's. Without an X display the registration says why.
  std::shared_ptr<ServiceRaccourcis> raccourcis;
  if (auto service = RaccourcisX11::creer())
    raccourcis = std::move(*service);
  else
    raccourcis = std::make_shared<ServiceRaccourcisAbsent>(std::move(service.error()));
  application->gerer<RaccourcisGlobaux>(RaccourcisGlobaux{std::move(raccourcis)});
  // The clipboard and the notifications come with the handle; every other
  // state a service reaches is registered here, and only here.
  application->gerer<TravauxEnVue>();
  application->gerer<DerniersChoix>();
  application->gerer<Interruptions>();
  application->gerer<TelechargementsEnCours>();
  application->gerer<EmpreintesSuspendues>();
  application->gerer<InstallationsEnCours>();
  application->gerer<EnCours>();
  application->gerer<OrdreSaisie>();
  application->gerer<SuiviAffichage>();
  application->gerer<ElementMenuDictee>();
  application->gerer<IconesPlateau>();
  application->installer_plateau(std::make_shared<ServicePlateauApplication>(*application));
  Coquille& shell = **coquille;
  shell.installer_crochet_fermeture(&masquer_a_la_fermeture);
  // The session's end comes as SIGTERM: it ends the program as Quitter does,
  // the page's pending edits written first. Taken on the main loop, where
  // the page can still be served; later ones change nothing.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer c) noexcept -> gboolean {
        static_cast<Coquille*>(c)->terminer(0);
        return G_SOURCE_CONTINUE;
      },
      &shell);
  finir(shell.executer([&shell, application, fenetre_visible, tenue = instance->get()] {
    auto prete = preparer_application(*application, shell, fenetre_visible);
    // After the set-up: a start that came meanwhile shows the window that
    // an "--autostart" set-up has just hidden.
    if (prete && tenue != nullptr) {
      tenue->installer([&shell](const Activation& activation) {
        if (Fenetre* fenetre = shell.fenetre(shell.contexte().fenetre.label))
          presenter_fenetre(fenetre->fenetre_gtk(), activation);
      });
    }
    return prete;
  }));
}

}  // namespace zelto

extern "C" int zelto_lancer_interface(bool fenetre_visible) {
  return zelto::demarrer_interface(fenetre_visible, zelto::OptionsInterface{});
}
