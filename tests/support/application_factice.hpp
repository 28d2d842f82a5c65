#pragma once
// A recording application handle: keeps every request in order, runs jobs on
// real threads, and can be told to fail the events, the clipboard or the
// notifications.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commun/application.hpp"

namespace zelto::test {

class ApplicationFactice : public Application {
 public:
  struct Evenement {
    std::string nom;
    std::string charge;
  };

  ~ApplicationFactice() override;

  std::expected<void, std::string> emettre(std::string_view evenement, std::string charge_json) override;
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override;
  std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) override;
  void montrer_fenetre() override;
  void quitter(int statut) override;
  std::expected<void, std::string> ecrire_presse_papiers(std::string texte) override;
  std::expected<void, std::string> notifier(std::string titre, std::string corps) override;
  void executer_bloquant(std::function<void()> tache) override;
  void executer_async(std::function<void()> tache) override;

  // Waits until every job handed to the pools has ended.
  void attendre_taches();

  // Copies of what was recorded so far.
  std::vector<Evenement> evenements();
  std::vector<EtatIcone> etats_icone();
  std::vector<std::string> libelles();
  std::vector<std::string> presse_papiers();
  std::vector<std::pair<std::string, std::string>> notifications();
  int fenetres_montrees();
  std::vector<int> sorties();

  // Failures to answer with, when set.
  void echouer_presse_papiers(std::string message);
  void echouer_notifications(std::string message);
  void echouer_evenements(std::string message);

 private:
  void lancer(std::function<void()> tache);

  std::mutex mutex_;
  std::condition_variable fin_tache_;
  int taches_en_cours_ = 0;
  std::vector<std::thread> fils_;
  std::vector<Evenement> evenements_;
  std::vector<EtatIcone> etats_;
  std::vector<std::string> libelles_;
  std::vector<std::string> presse_papiers_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  int fenetres_ = 0;
  std::vector<int> sorties_;
  std::string echec_presse_papiers_;
  std::string echec_notifications_;
  std::string echec_evenements_;
};

}  // namespace zelto::test
