#pragma once
// A recording application handle: keeps every request in order, runs jobs on
// real threads, and can be told to fail the events, the clipboard, the
// notifications or the blocking pool. Its keyboard simulator is the real one
// unless told to record the typing calls instead.
#include <chrono>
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

  // With the states that the core's services reach, registered as the
  // desktop assembly registers them; a test of a desktop part registers the
  // part's own.
  ApplicationFactice();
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
  std::expected<std::unique_ptr<SimulateurClavier>, std::string> creer_simulateur_clavier() override;

  // Waits until every job handed to the pools has ended.
  void attendre_taches();
  int taches_en_cours();

  // Copies of what was recorded so far.
  std::vector<Evenement> evenements();
  std::vector<EtatIcone> etats_icone();
  std::vector<std::string> libelles();
  std::vector<std::string> presse_papiers();
  std::vector<std::pair<std::string, std::string>> notifications();
  int fenetres_montrees();
  std::vector<int> sorties();

  // Every request in arrival order, one text each: "icone:Pret" (or
  // Enregistrement, TranscriptionEnCours), "libelle:…", "evenement:NOM:CHARGE",
  // "presse-papiers:…", "notification:TITRE:CORPS", "clavier" (a simulator
  // created), "saisie:…" (one typing call), "fin-clavier" (simulator released).
  std::vector<std::string> journal();

  struct Saisie {
    std::string texte;
    std::chrono::steady_clock::time_point instant;
  };
  // Record typing calls instead of typing through XTest.
  void simuler_clavier();
  // The typing calls recorded so far, in order.
  std::vector<Saisie> saisies();

  // Failures to answer with, when set.
  void echouer_presse_papiers(std::string message);
  void echouer_notifications(std::string message);
  void echouer_evenements(std::string message);
  // Implies simuler_clavier(): creating the simulator fails with `message`.
  void echouer_creation_clavier(std::string message);
  // Implies simuler_clavier(): the typing call of rank `rang` (from 1, counted
  // over every simulator) fails with `message` and types nothing.
  void echouer_saisie(int rang, std::string message);
  // executer_bloquant throws std::runtime_error(message) instead of starting the job.
  void echouer_execution_bloquante(std::string message);

 private:
  class ClavierEnregistreur;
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
  std::vector<std::string> journal_;
  bool clavier_simule_ = false;
  std::string echec_creation_clavier_;
  int rang_echec_saisie_ = 0;
  std::string echec_saisie_;
  int appels_saisie_ = 0;
  std::vector<Saisie> saisies_;
  std::string echec_execution_bloquante_;
};

}  // namespace zelto::test
