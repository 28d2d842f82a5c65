// The tray look that the dictation asks for, with recordings and jobs that
// overlap and tray requests that wait for the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <semaphore>
#include <thread>

#include "dictee/affichage.hpp"
#include "support/application_factice.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

TEST(Affichage, LibellesEtEtats) {
  ApplicationFactice application;
  EXPECT_TRUE(afficher_etat_icone(application, EtatIcone::TranscriptionEnCours));
  EXPECT_TRUE(libeller_menu_dictee(application, true));
  EXPECT_TRUE(libeller_menu_dictee(application, false));
  EXPECT_EQ(application.journal(),
            (std::vector<std::string>{"icone:TranscriptionEnCours", "libelle:Arrêter la dictée", "libelle:Dicter"}));
}

TEST(Affichage, ChevauchementsSansRetourPrematureAPret) {
  ApplicationFactice application;
  SuiviAffichage suivi;
  const auto etape = [&](auto action) {
    action();
    suivi.publier(application, false);
  };
  etape([&] { suivi.debut_enregistrement(); });     // A records
  etape([&] { suivi.fin_captation(); });            // A stopped
  etape([&] { suivi.fin_enregistrement(true); });   // A's job starts
  etape([&] { suivi.debut_enregistrement(); });     // B records
  etape([&] { suivi.fin_transcription(); });        // A's job ends while B records
  etape([&] { suivi.fin_captation(); });            // B stopped
  etape([&] { suivi.fin_enregistrement(true); });   // B's job starts
  etape([&] { suivi.debut_enregistrement(); });     // C records
  etape([&] { suivi.fin_captation(); });            // C stopped
  etape([&] { suivi.fin_enregistrement(false); });  // C rejected while B's job runs
  etape([&] { suivi.fin_transcription(); });        // B's job ends: the last one
  EXPECT_EQ(application.journal(), (std::vector<std::string>{
                                       "icone:Enregistrement",
                                       "libelle:Arrêter la dictée",
                                       "libelle:Dicter",
                                       "icone:TranscriptionEnCours",
                                       "icone:Enregistrement",
                                       "libelle:Arrêter la dictée",
                                       "libelle:Dicter",
                                       "icone:TranscriptionEnCours",
                                       "icone:Enregistrement",
                                       "libelle:Arrêter la dictée",
                                       "libelle:Dicter",
                                       "icone:TranscriptionEnCours",
                                       "icone:Pret",
                                   }));
}

// Tray requests wait for a main thread that is busy until released.
class ApplicationLente : public ApplicationFactice {
 public:
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    entree.release();
    if (!sortie.try_acquire_for(5s)) return std::unexpected(std::string("délai"));
    return ApplicationFactice::definir_etat_icone(etat);
  }
  std::counting_semaphore<> entree{0}, sortie{0};
};

TEST(Affichage, UnChangementPendantUnEnvoiEstEnvoyeParLeThreadEnCours) {
  ApplicationLente application;
  SuiviAffichage suivi;
  suivi.debut_enregistrement();
  suivi.fin_captation();
  suivi.fin_enregistrement(true);
  auto premier = std::async(std::launch::async, [&] { suivi.publier(application, false); });
  application.entree.acquire();  // it waits for the "main thread" with TranscriptionEnCours

  // Meanwhile the job ends: no second request races the first; the caller
  // does not wait (it may be the main thread itself).
  suivi.fin_transcription();
  suivi.publier(application, false);
  EXPECT_FALSE(application.entree.try_acquire_for(100ms));
  // A pool thread may wait until its change is sent.
  auto attente = std::async(std::launch::async, [&] { suivi.publier(application, true); });
  EXPECT_EQ(attente.wait_for(100ms), std::future_status::timeout);

  application.sortie.release();
  ASSERT_TRUE(application.entree.try_acquire_for(5s));  // the first thread sends the latest look
  application.sortie.release();
  premier.get();
  attente.get();
  EXPECT_EQ(application.etats_icone(), (std::vector{EtatIcone::TranscriptionEnCours, EtatIcone::Pret}));
}

// Requests that fail leave the shown look unknown: the next change sends it again.
class ApplicationRefusante : public ApplicationFactice {
 public:
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    (void)ApplicationFactice::definir_etat_icone(etat);
    if (refuser) return std::unexpected(std::string("pas d'icône"));
    return {};
  }
  bool refuser = true;
};

TEST(Affichage, EchecDEnvoiRenvoyeAuChangementSuivant) {
  ApplicationRefusante application;
  SuiviAffichage suivi;
  suivi.debut_enregistrement();
  suivi.publier(application, false);
  application.refuser = false;
  suivi.fin_captation();  // the state asked for is still Enregistrement
  suivi.publier(application, false);
  EXPECT_EQ(application.etats_icone(), (std::vector{EtatIcone::Enregistrement, EtatIcone::Enregistrement}));
}

// Many threads changing the look at random, against a main thread that takes
// its time: whatever the interleaving, the last look sent is the last asked for.
class ApplicationAlea : public ApplicationFactice {
 public:
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    std::this_thread::sleep_for(std::chrono::microseconds(attente()));
    return ApplicationFactice::definir_etat_icone(etat);
  }
  std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) override {
    std::this_thread::sleep_for(std::chrono::microseconds(attente()));
    return ApplicationFactice::definir_libelle_dictee(libelle);
  }

 private:
  int attente() {
    std::lock_guard verrou(mutex_alea_);
    return std::uniform_int_distribution(0, 300)(alea_);
  }
  std::mutex mutex_alea_;
  std::mt19937 alea_{42};
};

TEST(Affichage, DernierEnvoiConformeSousConcurrence) {
  for (int tour = 0; tour < 20; ++tour) {
    ApplicationAlea application;
    SuiviAffichage suivi;
    std::vector<std::jthread> fils;
    for (int f = 0; f < 4; ++f) {
      fils.emplace_back([&, f] {
        for (int k = 0; k < 10; ++k) {
          if ((f + k) % 3 == 0) {
            suivi.debut_enregistrement();
            suivi.publier(application, false);
            suivi.fin_captation();
            suivi.publier(application, false);
            suivi.fin_enregistrement(true);
            suivi.publier(application, false);
            suivi.fin_transcription();
            suivi.publier(application, true);
          } else {
            suivi.debut_enregistrement();
            suivi.publier(application, false);
            suivi.fin_captation();
            suivi.fin_enregistrement(false);
            suivi.publier(application, f % 2 == 0);
          }
        }
      });
    }
    fils.clear();
    ASSERT_FALSE(application.etats_icone().empty());
    EXPECT_EQ(application.etats_icone().back(), EtatIcone::Pret);
    EXPECT_EQ(application.libelles().back(), "Dicter");
  }
}

}  // namespace
}  // namespace zelto::test
