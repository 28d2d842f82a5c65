#include "application/interface.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "application/configuration.hpp"
#include "application/ressources.hpp"
#include "commun/systeme.hpp"
#include "plateforme/gtk/application_gtk.hpp"
#include "plateforme/gtk/coquille.hpp"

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
    ligne_diagnostic("zelto: la construction du contexte de l'application a échoué : " + travail.resultat.error());
  return std::move(travail.resultat);
}

int echec_demarrage(std::string_view cause) {
  ligne_diagnostic("zelto: l'interface n'a pas pu demarrer : " + std::string(cause));
  return 101;
}

[[noreturn]] void finir(int statut) {
  // Pool threads may still run jobs: no static destructor may run under them.
  std::fflush(nullptr);
  ::_exit(statut);
}

}  // namespace

int demarrer_interface(bool, const OptionsInterface& options) {
  auto contexte = construire_contexte();
  if (!contexte) return 101;
  if (!gtk_init_check(nullptr, nullptr)) return echec_demarrage("aucun affichage graphique n'a pu être ouvert");
  auto coquille = Coquille::creer(std::move(*contexte), {.automatisation = options.automatisation});
  if (!coquille) return echec_demarrage(coquille.error());
  // Lives until the process ends: jobs may hold it to the last moment.
  auto application = std::make_shared<ApplicationGtk>(**coquille);
  GestionnaireCommandes gestionnaire;
  if (options.annoncer_premier_appel) {
    gestionnaire = [suite = std::move(gestionnaire), annonce = true](Appel& appel) mutable {
      if (std::exchange(annonce, false)) {
        std::fputs("pret\n", stdout);
        std::fflush(stdout);
      }
      return suite && suite(appel);
    };
  }
  (*coquille)->installer_gestionnaire(std::move(gestionnaire));
  // Until the tray exists, the window is the only way back into the program:
  // both interface modes show it, and closing it ends the program.
  finir((*coquille)->executer());
}

}  // namespace zelto

extern "C" int zelto_lancer_interface(bool fenetre_visible) {
  return zelto::demarrer_interface(fenetre_visible, zelto::OptionsInterface{});
}
