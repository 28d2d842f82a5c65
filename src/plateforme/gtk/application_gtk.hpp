#pragma once
// The application handle of the desktop program, over the web-view shell.
//
// Created and destroyed on the main thread, with the shell; every method may
// be called from any thread. Drop the last reference on the main thread: the
// pools wait for their running jobs when the handle goes.
#include <memory>

#include "commun/application.hpp"
#include "plateforme/gtk/coquille.hpp"
#include "plateforme/gtk/presse_papiers.hpp"
#include "plateforme/pool.hpp"

namespace zelto {

// What the handle asks of the tray. Called on the main thread only.
class ServicePlateau {
 public:
  virtual ~ServicePlateau() = default;
  virtual std::expected<void, std::string> definir_etat_icone(EtatIcone etat) = 0;
  virtual std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) = 0;
};

class ApplicationGtk : public Application {
 public:
  explicit ApplicationGtk(Coquille& coquille);
  ~ApplicationGtk() override;

  // The tray that state and label changes go to; without one they succeed
  // and change nothing. Main thread.
  void installer_plateau(std::shared_ptr<ServicePlateau> plateau) { plateau_ = std::move(plateau); }

  std::expected<void, std::string> emettre(std::string_view evenement, std::string charge_json) override;
  // Carried out on the main thread while the caller waits (at once on it), in
  // the order the requests reach it.
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override;
  std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) override;
  // The window of the configuration's label: un-minimised, shown, focused.
  // Off the main thread, handed over without waiting.
  void montrer_fenetre() override;
  // Once the pages have written what they hold (Coquille::terminer).
  void quitter(int statut) override;
  std::expected<void, std::string> ecrire_presse_papiers(std::string texte) override;
  // Hands the notification to a thread of its own and returns: a
  // notification server that does not answer holds nobody. Notifications are
  // shown in order; a failure to show one is dropped. Only text that is not
  // UTF-8 fails here.
  std::expected<void, std::string> notifier(std::string titre, std::string corps) override;
  void executer_bloquant(std::function<void()> tache) override;
  void executer_async(std::function<void()> tache) override;
  std::expected<std::unique_ptr<SimulateurClavier>, std::string> creer_simulateur_clavier() override;

 private:
  class FileNotifications;

  Coquille& coquille_;
  std::shared_ptr<ServicePlateau> plateau_;
  PressePapiers presse_papiers_;
  std::unique_ptr<FileNotifications> notifications_;
  PoolTaches bloquant_;
  PoolTaches async_;
};

}  // namespace zelto
