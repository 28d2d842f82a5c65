/*
 * Gives the rest of the program one handle on the desktop, callable from different threads. Tray
 * updates wait for the main thread and return its result, showing the window is queued without
 * waiting, and notifications go to a thread of their own so that a slow server holds up neither
 * the caller nor the main loop. Other calls are passed on to the shell, the clipboard or the two
 * executors.
 */
#include "plateforme/gtk/application_gtk.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "plateforme/fil_principal.hpp"
#include "plateforme/gtk/clavier.hpp"
#include "plateforme/gtk/notifications.hpp"

namespace zelto {

namespace {

// Merges two layers of failure: the outer error says that the main thread did not run the work,
// the inner one is the work's own result.
template <class R>
std::expected<void, std::string> aplatir(std::expected<R, std::string> resultat) {
  if (!resultat) return std::unexpected(std::move(resultat.error()));
  return std::move(*resultat);
}

}  // namespace

// One thread shows the notifications, one after another. It is never joined:
// the handle may go while the thread still waits for a server that does not
// answer, and it then ends once that call gives up.
class ApplicationGtk::FileNotifications {
 public:
  FileNotifications() : etat_(std::make_shared<Etat>()) {
    // The thread captures its own shared_ptr, so the state outlives this object for as long as the
    // detached thread still uses it.
    std::thread([etat = etat_] { servir(*etat); }).detach();
  }
  ~FileNotifications() {
    std::lock_guard verrou(etat_->mutex);
    etat_->fin = true;
    etat_->attente.notify_all();
  }
  bool ajouter(std::string titre, std::string corps) {
    std::lock_guard verrou(etat_->mutex);
    if (etat_->fin) return false;
    etat_->file.emplace_back(std::move(titre), std::move(corps));
    etat_->attente.notify_all();
    return true;
  }

 private:
  struct Etat {
    std::mutex mutex;
    std::condition_variable attente;
    std::deque<std::pair<std::string, std::string>> file;
    bool fin = false;
  };
  static void servir(Etat& etat) {
    for (;;) {
      std::pair<std::string, std::string> notification;
      {
        std::unique_lock verrou(etat.mutex);
        etat.attente.wait(verrou, [&] { return etat.fin || !etat.file.empty(); });
        // The end flag is tested before the queue, so notifications still waiting at destruction
        // are dropped, not shown.
        if (etat.fin) return;
        notification = std::move(etat.file.front());
        etat.file.pop_front();
      }
      // The lock is already released here, so ajouter does not block while a notification is being
      // shown. An exception leaving a detached thread would end the process, hence the catch.
      try {
        (void)montrer_notification(notification.first, notification.second);
      } catch (...) {
        ligne_exception("notification");
      }
    }
  }
  std::shared_ptr<Etat> etat_;
};

ApplicationGtk::ApplicationGtk(Coquille& coquille)
    : coquille_(coquille),
      notifications_(std::make_unique<FileNotifications>()),
      bloquant_(-1),
      async_(static_cast<int>(g_get_num_processors())) {}

// Defined here because FileNotifications is complete only in this file, and deleting it through
// its unique_ptr needs the full type.
ApplicationGtk::~ApplicationGtk() = default;

std::expected<void, std::string> ApplicationGtk::emettre(std::string_view evenement, std::string charge_json) {
  return coquille_.emettre(evenement, std::move(charge_json));
}

std::expected<void, std::string> ApplicationGtk::definir_etat_icone(EtatIcone etat) {
  return aplatir(attendre_fil_principal([this, etat]() -> std::expected<void, std::string> {
    // Without a tray icon there is nothing to update, and that counts as success.
    if (!plateau_) return {};
    return plateau_->definir_etat_icone(etat);
  }));
}

std::expected<void, std::string> ApplicationGtk::definir_libelle_dictee(std::string_view libelle) {
  return aplatir(attendre_fil_principal([this, libelle = std::string(libelle)]() -> std::expected<void, std::string> {
    if (!plateau_) return {};
    return plateau_->definir_libelle_dictee(libelle);
  }));
}

void ApplicationGtk::montrer_fenetre() {
  auto montrer = [this] {
    if (auto* fenetre = coquille_.fenetre(coquille_.contexte().fenetre.label)) fenetre->montrer();
  };
  // The queued copy runs later and uses this object, which must still exist by then. Once the main
  // loop has stopped, the request is refused and silently dropped.
  if (FilPrincipal::instance().est_courant())
    montrer();
  else
    poster_fil_principal(std::move(montrer));
}

void ApplicationGtk::quitter(int statut) { coquille_.terminer(statut); }

std::expected<void, std::string> ApplicationGtk::ecrire_presse_papiers(std::string texte) {
  return presse_papiers_.ecrire(std::move(texte));
}

std::expected<void, std::string> ApplicationGtk::notifier(std::string titre, std::string corps) {
  // Checked before queueing, while the caller can still receive the error. Success means only that
  // the notification was queued, since the thread discards the result of showing it.
  if (!utf8_valide(titre) || !utf8_valide(corps))
    return std::unexpected(std::string("Notification non affichée : texte UTF-8 invalide"));
  if (!notifications_->ajouter(std::move(titre), std::move(corps)))
    return std::unexpected(std::string("Notification non affichée : ") + TEXTE_FIL_PRINCIPAL_ARRETE);
  return {};
}

void ApplicationGtk::executer_bloquant(std::function<void()> tache) { bloquant_.executer(std::move(tache)); }

void ApplicationGtk::executer_async(std::function<void()> tache) { async_.executer(std::move(tache)); }

std::expected<std::unique_ptr<SimulateurClavier>, std::string> ApplicationGtk::creer_simulateur_clavier() {
  return creer_simulateur_xtest();
}

}  // namespace zelto
