// Start and stop through real ALSA capture (a private configuration reading a
// prepared file), a fake engine and the recording handle with its keyboard
// simulator recording the typing calls.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "dictee/dictee.hpp"
#include "reglages/historique.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

// The typographic apostrophes count: these texts are compared byte for byte with standard error
// and the journal.
const std::string AUCUN_SON = "Le microphone n’a capté aucun son. Vérifiez qu’il est branché et autorisé.";
// It names the model whose file, ggml-small.bin, PreparationVerifieeAvantLeTestDeRepos deletes to
// provoke this message.
const std::string MODELE_ABSENT = "Le modèle « small » n’est pas téléchargé. Ouvrez les réglages pour l’installer.";
// max_duration_s 5 at 16000 Hz mono: the capture stops appending here.
constexpr std::size_t PLAFOND = 80000;

// One reported problem leaves two journal entries, in this order: the event, with the message as a
// quoted JSON string, then the notification with the plain text. The line on standard error is
// checked apart, since the journal does not hold it.
std::vector<std::string> signalement(const std::string& message) {
  return {"evenement:dictee-probleme:" + nlohmann::json(message).dump(), "notification:Zelto:" + message};
}

// The first list is taken by value, so appending to it leaves shared constants such as DEBUT
// unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a successful start adds to the journal, icon first. A start that fails or is ignored must
// add none of it.
const std::vector<std::string> DEBUT = {"icone:Enregistrement", "libelle:Arrêter la dictée"};

// Each test gets its own bench and fake application. Tests that loop over cases, or need a second
// journal, replace the application with a new one.
class Dictee : public ::testing::Test {
 protected:
  // Beeps are off so that tests which don't concern them play nothing, and the 5 s limit is what
  // makes PLAFOND the sample count to wait for.
  Dictee() {
    application->simuler_clavier();
    banc.regler([](Reglages& r) {
      r.start_beep = false;
      r.end_beep = false;
      r.max_duration_s = 5;
      r.history_size = 10;
    });
  }
  // The base values are written before modifier runs, so a test has the last word: it can turn a
  // beep back on without restating the rest.
  void regler(const std::function<void(Reglages&)>& modifier) {
    banc.regler([&](Reglages& r) {
      r.start_beep = false;
      r.end_beep = false;
      r.max_duration_s = 5;
      r.history_size = 10;
      modifier(r);
    });
  }
  // The prepared speech, as the capture reads it.
  std::vector<std::int16_t> preparer_parole() {
    // The speech is written to the microphone file as signed 16-bit samples, then read back from
    // that file, so the caller compares the engine's audio with the very data the capture reads.
    parole_brute(banc.alsa / ".", banc.micro(), {"-e", "signed-integer", "-b", "16"});
    return lire_brut<std::int16_t>(banc.micro());
  }
  // A whole recording: start, wait for the cap, stop; gives standard error.
  std::string dicter() {
    ::testing::internal::CaptureStderr();
    demarrer_dictee(application);
    // This is an EXPECT because gtest's ASSERT macros need a function returning void; after a
    // failed wait the recording is still stopped and the captured text returned.
    EXPECT_TRUE(attendre_echantillons(*application, PLAFOND));
    arreter_dictee(application);
    // The job may report after the stop has returned, so standard error and the journal are
    // complete only once the tasks are over.
    application->attendre_taches();
    return ::testing::internal::GetCapturedStderr();
  }
  // The value is read while the guard is still in scope, so a start or stop on another thread
  // can't change the state in the middle of the check.
  bool enregistrement_en_cours() {
    auto en_cours = application->etat<EnCours>().verrouiller();
    return en_cours->has_value();
  }

  // Members are destroyed in reverse order, so the fixture drops its application before the bench
  // goes. Keep this order.
  BancDictee banc;
  std::shared_ptr<ApplicationFactice> application = std::make_shared<ApplicationFactice>();
};

TEST_F(Dictee, ParoleCapteeTranscriteEtSaisie) {
  const auto parole = preparer_parole();
  // More than 16000 samples means over one second of speech. Staying under the cap leaves a tail
  // of silence, which the comparison below also covers.
  ASSERT_GT(parole.size(), 16000u);
  ASSERT_LT(parole.size(), PLAFOND);
  // The blanks around the text check the trimming. History gets the trimmed text as it stands,
  // while the typed text also gets a capital and, through auto_enter, a final newline.
  ecrire(banc.moteur() / "sortie", "  bonjour, ceci est un essai de dictée avec Zelto \n\n");
  regler([](Reglages& r) {
    r.history_size = 10;
    r.auto_enter = true;
  });

  EXPECT_EQ(dicter(), "");

  const std::string texte = "bonjour, ceci est un essai de dictée avec Zelto";
  EXPECT_EQ(application->journal(),
            concat(DEBUT, {"libelle:Dicter", "icone:TranscriptionEnCours", "clavier",
                           "saisie:Bonjour, ceci est un essai de dictée avec Zelto\n", "fin-clavier", "icone:Pret"}));
  // The history text keeps its small first letter: capital and newline belong to the typing alone.
  ASSERT_EQ(lire_historique().size(), 1u);
  EXPECT_EQ(lire_historique()[0].text, texte);
  EXPECT_FALSE(enregistrement_en_cours());

  // The engine got the capture sample for sample: the speech, then the
  // silence after it, up to the cap.
  const auto wav = echantillons_wav(banc.moteur() / "copie-1.wav");
  ASSERT_EQ(wav.size(), PLAFOND);
  for (std::size_t i = 0; i < PLAFOND; ++i) {
    const float x = i < parole.size() ? static_cast<float>(parole[i]) * 0x1p-15f : 0.0f;
    // Samples go to float by 1/32768 and back by 32767, cut toward zero, so most values lose one
    // unit: 1000 becomes 999.97, then 999, and -32768 becomes -32767.
    ASSERT_EQ(wav[i], static_cast<std::int16_t>(std::trunc(x * 32767.0f))) << i;
  }
  // (espeak-ng leaves a folder of its own there.)
  for (const auto& f : std::filesystem::directory_iterator(banc.temporaire.chemin()))
    EXPECT_FALSE(f.path().filename().string().starts_with("zelto-")) << f.path();
}

// Digital silence is rejected with a report, a weak but nonzero signal without one. Both bring the
// icon straight back to Pret, with no TranscriptionEnCours between.
TEST_F(Dictee, EnregistrementsRejetes) {
  struct Cas {
    const char* nom;
    std::vector<std::int16_t> micro;
    std::function<void(Reglages&)> reglages;
    std::vector<std::string> fin;  // after the start and "libelle:Dicter"
    std::string erreur;
  };
  std::vector<std::int16_t> faible(16000);
  for (std::size_t i = 0; i < faible.size(); ++i) faible[i] = i % 2 ? 60 : -60;  // RMS 0.0018
  // The last two cases sit on either side of a threshold: 320/32768 is 0.00977, under 0.0098, and
  // 328/32768 is 0.01001, over 0.01. The accepted signal fills all 80000 samples, because a
  // shorter file is followed by silence that could pull its level down.
  const Cas cas[] = {
      {"silence numérique", std::vector<std::int16_t>(16000, 0), [](Reglages&) {},
       concat({"icone:Pret"}, signalement(AUCUN_SON)), "dictée : " + AUCUN_SON + "\n"},
      {"trop faible", faible, [](Reglages&) {}, {"icone:Pret"}, ""},
      {"trop faible pour le seuil",
       std::vector<std::int16_t>(16000, 320),  // 0.009765625
       [](Reglages& r) { r.silence_threshold = 0.0098f; },
       {"icone:Pret"},
       ""},
      {"au seuil près",
       std::vector<std::int16_t>(PLAFOND, 328),  // 0.010009765625
       [](Reglages& r) { r.silence_threshold = 0.01f; },
       {"icone:TranscriptionEnCours", "icone:Pret"},
       ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new application per case gives an empty journal, so each comparison covers one recording.
    application = std::make_shared<ApplicationFactice>();
    application->simuler_clavier();
    ecrire_brut(banc.micro(), c.micro);
    regler(c.reglages);
    EXPECT_EQ(dicter(), c.erreur);
    EXPECT_EQ(application->journal(), concat(concat(DEBUT, {"libelle:Dicter"}), c.fin));
  }
}

TEST_F(Dictee, BipDeFinAussiPourUnEnregistrementRejete) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 0));
  regler([](Reglages& r) {
    r.end_beep = true;
    // Any threshold above zero would reject this silent input; the point is that the end beep does
    // not depend on the recording being kept.
    r.silence_threshold = 0.5f;
  });
  const auto joue = banc.alsa / "joue_48000_2_FLOAT_LE.raw";
  ::testing::internal::CaptureStderr();
  demarrer_dictee(application);
  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  // The start beep is off, so nothing may have been played yet. This proves that the samples read
  // below come from the stop.
  EXPECT_FALSE(std::filesystem::exists(joue));
  arreter_dictee(application);
  ::testing::internal::GetCapturedStderr();
  const auto bip = lire_brut<float>(joue, 4000);
  // A file of zeros would also exist, so at least one nonzero sample is required.
  EXPECT_TRUE(std::any_of(bip.begin(), bip.end(), [](float x) { return x != 0.0f; }));
}

TEST(DicteeSansSortie, BipsEnEchecSurLErreurStandardEtDicteePoursuivie) {
  // The playback device points to a PCM that does not exist, while capture still works. This test
  // does without the fixture, whose constructor turns the beeps off.
  BancDictee banc("{ type plug slave.pcm \"zelto_inexistant\" }");
  auto application = std::make_shared<ApplicationFactice>();
  application->simuler_clavier();
  banc.regler([](Reglages& r) { r.max_duration_s = 5; });
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  ecrire(banc.moteur() / "sortie", "malgré tout");
  ::testing::internal::CaptureStderr();
  demarrer_dictee(application);
  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  arreter_dictee(application);
  application->attendre_taches();
  const auto erreur = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(erreur.starts_with("bip de début : Sortie audio illisible : ")) << erreur;
  EXPECT_NE(erreur.find("\nbip de fin : Sortie audio illisible : "), std::string::npos) << erreur;
  // Exactly two lines: one per failed beep, and no other problem reported.
  EXPECT_EQ(std::count(erreur.begin(), erreur.end(), '\n'), 2) << erreur;
  ASSERT_EQ(application->saisies().size(), 1u);
  EXPECT_EQ(application->saisies()[0].texte, "Malgré tout");
}

// At 16000 Hz, 4000 samples last 250 ms and are too short, while 4800 last exactly 300 ms and
// pass: the minimum is inclusive. With no samples, the duration test rejects silently first; only
// a minimum of 0 lets the recording reach the no-sound report.
TEST_F(Dictee, TropCourtOuSansAucunEchantillon) {
  struct Cas {
    const char* nom;
    std::size_t echantillons;
    std::uint32_t min_duration_ms;
    std::vector<std::string> fin;
    std::string erreur;
  };
  const Cas cas[] = {
      {"250 ms sur 300", 4000, 300, {"icone:Pret"}, ""},
      {"300 ms sur 300", 4800, 300, {"icone:TranscriptionEnCours", "icone:Pret"}, ""},
      {"aucun échantillon", 0, 300, {"icone:Pret"}, ""},
      {"aucun échantillon, sans durée minimale", 0, 0, concat({"icone:Pret"}, signalement(AUCUN_SON)),
       "dictée : " + AUCUN_SON + "\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    application = std::make_shared<ApplicationFactice>();
    application->simuler_clavier();
    regler([&](Reglages& r) { r.min_duration_ms = c.min_duration_ms; });
    // A FIFO delivers just the samples written to it. A regular file would be followed by silence
    // up to the cap, and the short durations could not be tested.
    MicroFifo micro(banc.micro());
    ::testing::internal::CaptureStderr();
    ReveilCapture reveil;
    demarrer_dictee(application);
    ASSERT_TRUE(enregistrement_en_cours());
    ASSERT_TRUE(reveil.attendre_demarrage());
    // The level, 8000/32768 or about 0.24, is far above the thresholds used in these tests, so
    // duration alone decides.
    micro.ecrire_echantillons(std::vector<std::int16_t>(c.echantillons, 8000));
    ASSERT_TRUE(attendre_echantillons(*application, c.echantillons));
    // The stop counts the samples, then releases the stream, which needs the
    // capture out of its read: the FIFO closes once the release is asked.
    auto arret = std::async(std::launch::async, [&] { arreter_dictee(application); });
    ASSERT_TRUE(reveil.attendre_liberation(arret));
    micro.fermer();
    // The stop must have returned before the tasks are awaited, since it is the stop that launches
    // the job.
    arret.get();
    application->attendre_taches();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.erreur);
    EXPECT_EQ(application->journal(), concat(concat(DEBUT, {"libelle:Dicter"}), c.fin));
  }
}

// Both calls are harmless in the wrong state: stopping when idle, before or after a recording, and
// starting twice leave no trace in the journal or on standard error.
TEST_F(Dictee, DemarrerEnEnregistrementEtArreterAuReposNeFontRien) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  regler([](Reglages& r) { r.start_beep = true; });
  const auto joue = banc.alsa / "joue_48000_2_FLOAT_LE.raw";

  ::testing::internal::CaptureStderr();
  arreter_dictee(application);
  EXPECT_TRUE(application->journal().empty());

  demarrer_dictee(application);
  ASSERT_TRUE(enregistrement_en_cours());
  ASSERT_TRUE(std::filesystem::exists(joue));  // the start beep
  // With the first beep's file removed, a second beep would show by creating it again.
  std::filesystem::remove(joue);
  demarrer_dictee(application);
  EXPECT_FALSE(std::filesystem::exists(joue));  // no second beep
  EXPECT_EQ(application->journal(), DEBUT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  arreter_dictee(application);
  arreter_dictee(application);
  application->attendre_taches();
  EXPECT_EQ(application->journal(), concat(DEBUT, {"libelle:Dicter", "icone:TranscriptionEnCours", "icone:Pret"}));
}

// A start checks that the model is there before it looks whether a recording is running, so the
// problem is reported in both states.
TEST_F(Dictee, PreparationVerifieeAvantLeTestDeRepos) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  ::testing::internal::CaptureStderr();
  demarrer_dictee(application);
  ASSERT_TRUE(enregistrement_en_cours());
  std::filesystem::remove(banc.donnees.modeles() / "ggml-small.bin");

  // While recording: the missing model is still reported, and the recording goes on.
  demarrer_dictee(application);
  EXPECT_TRUE(enregistrement_en_cours());
  // The report is added after DEBUT with no icon or label change: the refused start must not touch
  // the look of the running recording.
  EXPECT_EQ(application->journal(), concat(DEBUT, signalement(MODELE_ABSENT)));

  // Its job finds the model missing too, and reports after the tray is back.
  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  arreter_dictee(application);
  application->attendre_taches();
  // One line comes from the second start, the other from the job launched by the stop.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dictée : " + MODELE_ABSENT + "\ndictée : " + MODELE_ABSENT + "\n");
  EXPECT_EQ(application->journal(), concat(concat(concat(DEBUT, signalement(MODELE_ABSENT)),
                                                  {"libelle:Dicter", "icone:TranscriptionEnCours", "icone:Pret"}),
                                           signalement(MODELE_ABSENT)));

  // Idle with the model missing: the report, nothing else.
  application = std::make_shared<ApplicationFactice>();
  ::testing::internal::CaptureStderr();
  demarrer_dictee(application);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dictée : " + MODELE_ABSENT + "\n");
  EXPECT_FALSE(enregistrement_en_cours());
  // DEBUT is absent: the check fails before the tray is changed.
  EXPECT_EQ(application->journal(), signalement(MODELE_ABSENT));
}

// The message names the microphone from the settings. The tray never shows a recording, so there
// is no Pret to send back.
TEST_F(Dictee, MicrophoneIndisponible) {
  regler([](Reglages& r) { r.microphone = "Micro absent"; });
  const std::string message = "Le microphone « Micro absent » n’est pas disponible.";
  ::testing::internal::CaptureStderr();
  demarrer_dictee(application);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dictée : " + message + "\n");
  EXPECT_FALSE(enregistrement_en_cours());
  EXPECT_EQ(application->journal(), signalement(message));
}

// The report of a failed start may wait (a slow notification server); the tray
// menu on the main thread must still be able to take EnCours meanwhile.
TEST_F(Dictee, MicrophoneIndisponibleSignaleHorsDuVerrou) {
  struct Application : ApplicationFactice {
    std::expected<void, std::string> notifier(std::string titre, std::string corps) override {
      // The lock is tried from another thread, as the tray menu would do, while the notification
      // is still being sent. If the caller held EnCours, the wait would time out and verrou_libre
      // would be false.
      auto libre = std::async(std::launch::async, [this] {
        auto en_cours = etat<EnCours>().verrouiller();
        return true;
      });
      verrou_libre = libre.wait_for(5s) == std::future_status::ready;
      return ApplicationFactice::notifier(std::move(titre), std::move(corps));
    }
    bool verrou_libre = false;
  };
  auto poignee = std::make_shared<Application>();
  regler([](Reglages& r) { r.microphone = "Micro absent"; });
  ::testing::internal::CaptureStderr();
  demarrer_dictee(poignee);
  ::testing::internal::GetCapturedStderr();
  // Without this check, a notification that was never sent would look like a held lock, since
  // verrou_libre starts false.
  ASSERT_EQ(poignee->notifications().size(), 1u);
  EXPECT_TRUE(poignee->verrou_libre);
}

TEST_F(Dictee, EtatInutilisableSansEffet) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  demarrer_dictee(application);
  ASSERT_TRUE(enregistrement_en_cours());
  // The state is spoiled during a recording, so both the stop and the start below meet it. Each
  // must return without a report, leaving the journal at DEBUT.
  application->etat<EnCours>().marquer_inutilisable();
  ::testing::internal::CaptureStderr();
  arreter_dictee(application);
  demarrer_dictee(application);
  application->attendre_taches();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(application->journal(), DEBUT);
}

TEST_F(Dictee, TacheNonLancee) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  // The text given here is the reason for the failure, and it ends up at the end of the reported
  // message.
  application->echouer_execution_bloquante("plus de fil");
  const std::string message = "La transcription n’a pas pu démarrer : plus de fil";
  EXPECT_EQ(dicter(), "dictée : " + message + "\n");
  // The transcription look is sent before the launch is known to have failed, so it must be
  // undone: Pret comes first, then the report.
  EXPECT_EQ(
      application->journal(),
      concat(concat(DEBUT, {"libelle:Dicter", "icone:TranscriptionEnCours", "icone:Pret"}), signalement(message)));
}

TEST_F(Dictee, TachesQuiSeChevauchent) {
  ecrire_brut(banc.micro(), std::vector<std::int16_t>(16000, 1000));
  for (int k = 1; k <= 3; ++k) {
    // Each retenir file holds one engine run until liberer removes it, so the test chooses when
    // each job ends. The numbered outputs tell the jobs apart.
    ecrire(banc.moteur() / ("retenir-" + std::to_string(k)), "");
    ecrire(banc.moteur() / ("sortie-" + std::to_string(k)), "texte " + std::to_string(k));
  }
  const auto liberer = [&](int k) { std::filesystem::remove(banc.moteur() / ("retenir-" + std::to_string(k))); };
  // The engine's copy of the audio shows that run k has begun. Waiting for it before the next step
  // fixes which recording gets which number.
  const auto moteur_lance = [&](int k) {
    return attendre_que(
        [&] { return std::filesystem::exists(banc.moteur() / ("copie-" + std::to_string(k) + ".wav")); });
  };
  // Typed texts start with a capital, so callers look for "Texte 1" where the engine gave "texte
  // 1".
  const auto saisi = [&](const std::string& texte) {
    for (const auto& s : application->saisies())
      if (s.texte == texte) return true;
    return false;
  };
  // A failed ASSERT in here leaves the lambda only; the test itself goes on.
  const auto enregistrer = [&] {
    demarrer_dictee(application);
    ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
    arreter_dictee(application);
  };

  enregistrer();  // A
  ASSERT_TRUE(moteur_lance(1));
  demarrer_dictee(application);  // B records while A transcribes
  liberer(1);
  application->attendre_taches();  // A's job is over: the tray still shows the recording
  ASSERT_TRUE(saisi("Texte 1"));
  EXPECT_EQ(application->etats_icone().back(), EtatIcone::Enregistrement);

  ASSERT_TRUE(attendre_echantillons(*application, PLAFOND));
  arreter_dictee(application);  // B transcribes
  ASSERT_TRUE(moteur_lance(2));
  enregistrer();  // C
  ASSERT_TRUE(moteur_lance(3));
  liberer(2);
  // The text is typed before the job ends, so seeing it is not enough: the count must also fall to
  // 1, the held job of C, before the icon is read. Waiting for all tasks would block on C.
  ASSERT_TRUE(attendre_que([&] { return saisi("Texte 2") && application->taches_en_cours() == 1; }));
  EXPECT_EQ(application->etats_icone().back(), EtatIcone::TranscriptionEnCours);
  liberer(3);
  application->attendre_taches();
  ASSERT_TRUE(saisi("Texte 3"));

  // Pret appears once, at the end, because a recording or a job is under way at every earlier
  // moment. B's end adds no entry, as C's job already asks for the same icon.
  EXPECT_EQ(application->etats_icone(), (std::vector{EtatIcone::Enregistrement, EtatIcone::TranscriptionEnCours,  // A
                                                     EtatIcone::Enregistrement, EtatIcone::TranscriptionEnCours,  // B
                                                     EtatIcone::Enregistrement, EtatIcone::TranscriptionEnCours,  // C
                                                     EtatIcone::Pret}));
  // Three files of three names, all gone.
  const auto audios = lire(banc.moteur() / "audios");
  // A set drops duplicates, so three entries prove that overlapping jobs did not share an audio
  // file name.
  std::set<std::string> noms;
  std::istringstream flux(audios);
  for (std::string ligne; std::getline(flux, ligne);) noms.insert(ligne);
  EXPECT_EQ(noms.size(), 3u) << audios;
  // No speech is synthesised in this test, so the folder can be required to be completely empty.
  EXPECT_TRUE(std::filesystem::is_empty(banc.temporaire.chemin()));
}

}  // namespace
}  // namespace zelto::test
