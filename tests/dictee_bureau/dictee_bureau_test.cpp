// Dictation on a private desktop: real ALSA capture from a prepared file, a
// fake engine, the XTest keyboard simulator typing into a real GTK entry on
// Xvfb, and notifications through a fake server on a private session bus.
#include <gtest/gtest.h>

#include <future>

#include "dictee/dictee.hpp"
#include "plateforme/gtk/notifications.hpp"
#include "reglages/historique.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

const std::string AUCUN_SON = "Le microphone n’a capté aucun son. Vérifiez qu’il est branché et autorisé.";
const std::string MODELE_ABSENT = "Le modèle « small » n’est pas téléchargé. Ouvrez les réglages pour l’installer.";
constexpr std::size_t PLAFOND = 80000;  // max_duration_s 5 at 16000 Hz mono

// The recording handle, with the desktop's own notifications and keyboard.
class ApplicationBureau : public ApplicationFactice {
 public:
  std::expected<void, std::string> notifier(std::string titre, std::string corps) override {
    (void)ApplicationFactice::notifier(titre, corps);
    return montrer_notification(titre, corps);
  }
};

class DicteeBureau : public ::testing::Test {
 protected:
  DicteeBureau() {
    regler([](Reglages&) {});
  }
  void regler(const std::function<void(Reglages&)>& modifier) {
    banc.regler([&](Reglages& r) {
      r.max_duration_s = 5;
      r.history_size = 10;
      r.auto_enter = true;  // the entry gives its text at Enter
      modifier(r);
    });
  }
  // A whole recording: start, wait for the cap, stop, wait for the job.
  void dicter() {
    demarrer_dictee(application);
    ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
    arreter_dictee(application);
    application->attendre_taches();
  }
  std::vector<std::string> corps_notifies() {
    std::vector<std::string> corps;
    for (const auto& n : serveur.notifications()) {
      EXPECT_EQ(n.titre, "Zelto");
      corps.push_back(n.corps);
    }
    return corps;
  }

  SessionBureau& session = SessionBureau::partagee();  // first: the others need its display and bus
  BancDictee banc;
  ServeurNotificationsFactice serveur;
  CibleSaisie cible;
  std::shared_ptr<ApplicationBureau> application = std::make_shared<ApplicationBureau>();
};

TEST_F(DicteeBureau, DeLaParoleAuTexteSaisiDansLaFenetre) {
  parole_brute(banc.alsa / ".", banc.micro(), {"-e", "signed-integer", "-b", "16"});
  const auto parole = lire_brut<std::int16_t>(banc.micro());
  ecrire(banc.moteur() / "sortie", "\n  bonjour, ceci est un essai de dictée avec Zelto !  \n");

  ::testing::internal::CaptureStderr();
  dicter();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(cible.ligne_suivante(), "Bonjour, ceci est un essai de dictée avec Zelto\u00a0!");
  const auto historique = lire_historique();
  ASSERT_EQ(historique.size(), 1u);
  EXPECT_EQ(historique[0].text, "bonjour, ceci est un essai de dictée avec Zelto !");
  EXPECT_TRUE(corps_notifies().empty());
  EXPECT_EQ(application->etats_icone(),
            (std::vector{EtatIcone::Enregistrement, EtatIcone::TranscriptionEnCours, EtatIcone::Pret}));
  // What the engine heard is the speech that the capture read.
  const auto wav = echantillons_wav(banc.moteur() / "copie-1.wav");
  ASSERT_EQ(wav.size(), PLAFOND);
  for (std::size_t i = 0; i < parole.size(); ++i)
    ASSERT_EQ(wav[i], parole[i] > 0 ? parole[i] - 1 : parole[i] < 0 ? parole[i] + 1 : 0) << i;
}

TEST_F(DicteeBureau, EnregistrementsRejetesRienNEstSaisi) {
  std::vector<std::int16_t> faible(16000);
  for (std::size_t i = 0; i < faible.size(); ++i) faible[i] = i % 2 ? 60 : -60;
  struct Cas {
    const char* nom;
    std::function<void()> enregistrer;
    std::vector<std::string> notifies;
  };
  const auto fichier = [&](std::vector<std::int16_t> echantillons) {
    return [&, echantillons] {
      ecrire_brut(banc.micro(), echantillons);
      dicter();
    };
  };
  // Too short: a FIFO gives the capture exactly 0.25 s and keeps it waiting;
  // it is closed (zeros follow) once the stop has counted the samples.
  const auto trop_court = [&] {
    MicroFifo micro(banc.micro());
    ReveilCapture reveil;
    demarrer_dictee(application);
    ASSERT_TRUE(reveil.attendre_demarrage());
    const std::vector<std::int16_t> quart(4000, 8000);
    micro.ecrire_echantillons(quart);
    ASSERT_TRUE(attendre_echantillons(*application, quart.size()));
    auto arret = std::async(std::launch::async, [&] { arreter_dictee(application); });
    ASSERT_TRUE(reveil.attendre_liberation(arret));
    micro.fermer();
    arret.get();
    application->attendre_taches();
    std::filesystem::remove(banc.micro());
  };
  const Cas cas[] = {
      {"trop court", trop_court, {}},
      {"aucun son", fichier(std::vector<std::int16_t>(16000, 0)), {AUCUN_SON}},
      {"trop faible", fichier(faible), {}},
  };
  ecrire(banc.moteur() / "sortie", "ne doit pas être saisi");
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    application = std::make_shared<ApplicationBureau>();
    const auto avant = corps_notifies();
    ::testing::internal::CaptureStderr();
    c.enregistrer();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(application->etats_icone(), (std::vector{EtatIcone::Enregistrement, EtatIcone::Pret}));
    const auto apres = corps_notifies();
    EXPECT_EQ(std::vector<std::string>(apres.begin() + static_cast<long>(avant.size()), apres.end()), c.notifies);
  }
  EXPECT_FALSE(std::filesystem::exists(banc.moteur() / "audios"));

  // The entry got nothing: the next dictation's text is its first line.
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  ecrire(banc.moteur() / "sortie", "enfin");
  dicter();
  EXPECT_EQ(cible.ligne_suivante(), "Enfin");
}

TEST_F(DicteeBureau, DemarrageEnCoursArretAuReposEtPreparationDAbord) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  ecrire(banc.moteur() / "sortie", "une fois");
  ::testing::internal::CaptureStderr();

  arreter_dictee(application);  // idle: nothing at all
  EXPECT_TRUE(application->journal().empty());

  demarrer_dictee(application);
  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  demarrer_dictee(application);  // already recording: nothing at all
  EXPECT_EQ(application->journal(), (std::vector<std::string>{"icone:Enregistrement", "libelle:Arrêter la dictée"}));

  // The missing model is reported although a recording runs.
  const auto modele = banc.donnees.modeles() / "ggml-small.bin";
  std::filesystem::rename(modele, banc.donnees.modeles() / "ailleurs");
  demarrer_dictee(application);
  std::filesystem::rename(banc.donnees.modeles() / "ailleurs", modele);
  EXPECT_TRUE(attendre_que([&] { return serveur.notifications().size() == 1; }));
  EXPECT_EQ(corps_notifies(), std::vector<std::string>{MODELE_ABSENT});

  arreter_dictee(application);
  arreter_dictee(application);
  application->attendre_taches();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cible.ligne_suivante(), "Une fois");
  EXPECT_EQ(lire(banc.moteur() / "compteur"), "1\n");
}

}  // namespace
}  // namespace zelto::test
