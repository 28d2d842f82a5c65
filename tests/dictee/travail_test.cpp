// The post-recording job with a fake engine (a shell script in a private data
// folder) and the recording application handle: history, post-processing,
// clipboard, typing calls, the temporary WAV file, and each failure's report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <future>

#include "dictee/travail.hpp"
#include "reglages/historique.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"
#include "support/donnees_factices.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

// Keeps what it was given beside itself (the audio path, the file's mode, a
// copy of the file, the prompt), then plays back the prepared outputs.
const char* const MOTEUR = R"SH(d=${0%/*}
while [ $# -gt 0 ]; do
  case "$1" in
    -f) f=$2; shift ;;
    --prompt) printf '%s' "$2" > "$d/invite"; shift ;;
  esac
  shift
done
printf '%s\n' "$f" >> "$d/audios"
stat -c %a "$f" > "$d/mode"
cp "$f" "$d/copie.wav"
[ -f "$d/sortie" ] && cat "$d/sortie"
[ -f "$d/erreur" ] && cat "$d/erreur" >&2
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)SH";

const std::string MODELE_ABSENT = "Le modèle « small » n’est pas téléchargé. Ouvrez les réglages pour l’installer.";

// A size above zero makes the job write the history, which several tests read back. The model is
// left at its default, and that is the "small" one the fixture creates.
Reglages reglages_essai() {
  Reglages r;
  r.history_size = 10;
  return r;
}

// The application is held by a shared pointer because the job receives it too, and because tests
// that loop over cases replace it to start from an empty journal.
class Travail : public ::testing::Test {
 public:
  // The starting state is one where a dictation succeeds: an engine, its model and a keyboard.
  // Each failure test then breaks a single part of it.
  Travail() {
    donnees.installer_moteur(MOTEUR);
    donnees.creer_modele("ggml-small.bin", 10);
    application->simuler_clavier();
  }

  // All three files are written at each call, so an error text or exit code from an earlier answer
  // cannot leak into the next. The script reads them when it runs, so the answer must be in place
  // before the job starts.
  void reponse_moteur(const std::string& sortie, const std::string& erreur = "", int code = 0) {
    ecrire(donnees.moteur() / "sortie", sortie);
    ecrire(donnees.moteur() / "erreur", erreur);
    ecrire(donnees.moteur() / "code", std::to_string(code));
  }

  // Runs the job on this thread as the pool would; gives its standard error.
  std::string traiter(const Reglages& reglages, std::vector<float> echantillons = std::vector<float>(1600, 0.25f)) {
    ::testing::internal::CaptureStderr();
    // No ticket is given here, so the job has no earlier dictation to wait for and can run to its
    // end on the test's own thread.
    traiter_enregistrement(TacheTranscription{application, std::move(echantillons), reglages});
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> textes_saisis() {
    std::vector<std::string> textes;
    for (const auto& s : application->saisies()) textes.push_back(s.texte);
    return textes;
  }
  // True once the job has deleted its audio file, as TMPDIR points to this folder, which nothing
  // else in the fixture uses.
  bool fichiers_temporaires_vides() { return std::filesystem::is_empty(temporaire.chemin()); }
  std::filesystem::path historique() { return donnees.donnees() / "historique.json"; }

  DonneesFactices donnees;
  DossierTemporaire temporaire;
  // Must stay below `temporaire`: members are built in the order of their declaration, and this
  // one reads the folder's path.
  VariableTemporaire tmpdir{"TMPDIR", temporaire.chemin().string()};
  std::shared_ptr<ApplicationFactice> application = std::make_shared<ApplicationFactice>();
};

TEST_F(Travail, TexteHistoriquePressePapiersEtSaisie) {
  // Blanks around the text, a CRLF and blank lines are all in the output, to show that only the
  // trimmed sentence goes further.
  reponse_moteur("  bonjour virgule ça va !\r\n\n  \n");
  auto reglages = reglages_essai();
  reglages.substitutions = {{"virgule", ",", false}};
  reglages.vocabulary = {"Zelto"};
  reglages.copy_to_clipboard = true;
  reglages.leading_space = true;
  reglages.auto_enter = true;

  // The third sample is out of range on purpose, to see it clamped in the file the engine
  // receives.
  EXPECT_EQ(traiter(reglages, {0.5f, -0.5f, 1.5f}), "");

  // The substitution leaves the space before the comma, the first letter becomes a capital, and
  // the space before "!" becomes a no-break space.
  const std::string traite = "Bonjour , ça va\u00a0!";
  // The clipboard has neither the leading space nor Enter, and comes first.
  EXPECT_EQ(application->journal(),
            (std::vector<std::string>{"presse-papiers:" + traite, "clavier", "saisie: " + traite + "\n", "fin-clavier",
                                      "icone:Pret"}));
  const auto entrees = lire_historique();
  ASSERT_EQ(entrees.size(), 1u);
  // The history keeps the engine's words as they were before substitutions, capital and spacing.
  EXPECT_EQ(entrees[0].text, "bonjour virgule ça va !");
  EXPECT_EQ(lire(donnees.moteur() / "invite"), "Zelto");

  // The engine got a private file of this job's own name, deleted afterwards.
  const auto audio = lire(donnees.moteur() / "audios");
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // path begins with this prefix.
  EXPECT_EQ(audio.rfind((temporaire.chemin() / ("zelto-" + std::to_string(::getpid()) + "-")).string(), 0), 0u)
      << audio;
  EXPECT_EQ(lire(donnees.moteur() / "mode"), "600\n");
  const auto wav = lire(donnees.moteur() / "copie.wav");
  ASSERT_EQ(wav.size(), 50u);
  // After the 44 header bytes come three little-endian samples: 0.5 gives 16383 (FF 3F), -0.5
  // gives -16383 (01 C0), and 1.5 is clamped to 32767 (FF 7F).
  EXPECT_EQ(wav.substr(44), std::string("\xff\x3f\x01\xc0\xff\x7f", 6));
  EXPECT_TRUE(fichiers_temporaires_vides());
}

TEST_F(Travail, TranscriptionVideOuBlancheNeFaitRien) {
  // The last output holds a no-break space and an em space, so blank has to be judged on Unicode
  // spaces and not on ASCII ones alone.
  for (const std::string sortie : {"", "\n \t\n", "\u00a0\u2003\n"}) {
    SCOPED_TRACE(sortie);
    // A new application for each case, otherwise the journal would still hold the entries of the
    // case before.
    auto application_cas = std::make_shared<ApplicationFactice>();
    application_cas->simuler_clavier();
    application = application_cas;
    ecrire(historique(), "[]");
    reponse_moteur(sortie);
    auto reglages = reglages_essai();
    reglages.history_size = 0;  // would delete the file if the job went that far
    reglages.copy_to_clipboard = true;
    reglages.auto_enter = true;
    EXPECT_EQ(traiter(reglages), "");
    // Even with Enter and the clipboard turned on, the icon's return to ready is the only trace.
    EXPECT_EQ(application->journal(), std::vector<std::string>{"icone:Pret"});
    EXPECT_TRUE(std::filesystem::exists(historique()));
    EXPECT_TRUE(fichiers_temporaires_vides());
  }
}

TEST_F(Travail, Historique) {
  reponse_moteur(" un ");
  auto reglages = reglages_essai();
  reglages.history_size = 2;
  traiter(reglages);
  reponse_moteur("deux\n");
  traiter(reglages);
  reponse_moteur("trois");
  traiter(reglages);
  auto entrees = lire_historique();
  // The newest entry comes first, and the limit of 2 has pushed out "un", the oldest.
  ASSERT_EQ(entrees.size(), 2u);
  EXPECT_EQ(entrees[0].text, "trois");
  EXPECT_EQ(entrees[1].text, "deux");

  // At 0 the file is deleted at each dictation with text, and the text is still typed.
  reglages.history_size = 0;
  reponse_moteur("quatre");
  EXPECT_EQ(traiter(reglages), "");
  EXPECT_FALSE(std::filesystem::exists(historique()));
  EXPECT_EQ(textes_saisis().back(), "Quatre");
}

TEST_F(Travail, UnHistoriqueEndommageEstMisDeCoteAvantLaDicteeSuivante) {
  // An entry without its text: unreadable, but the user's dictations all the same.
  const std::string endommage = "[{\"at\": 1, \"text\": \"hier\"}, {\"at\": 2}]";
  ecrire(historique(), endommage);
  reponse_moteur("aujourd'hui");
  // The damaged file is not reported as an error: the dictation goes on and starts a new history
  // with its own text as the single entry.
  EXPECT_EQ(traiter(reglages_essai()), "");
  EXPECT_EQ(textes_saisis().back(), "Aujourd'hui");
  ASSERT_EQ(lire_historique().size(), 1u);
  EXPECT_EQ(lire_historique()[0].text, "aujourd'hui");
  // The copy set aside is compared byte for byte, so that no part of the old dictations is lost.
  EXPECT_EQ(lire(donnees.donnees() / "historique.json.invalide"), endommage);
}

TEST_F(Travail, EchecsDeLHistoriqueEtDuPressePapiersSurLErreurStandardSeulement) {
  // A folder where the file should be: neither written nor deleted.
  std::filesystem::create_directories(historique() / "x");
  application->echouer_presse_papiers("pas de propriétaire");
  reponse_moteur("bonjour");
  auto reglages = reglages_essai();
  reglages.copy_to_clipboard = true;
  // These two failures do not stop the dictation, so they have their own prefixes instead of
  // "dictée : " and raise no event. The history is handled before the clipboard, which fixes the
  // order of the lines.
  EXPECT_EQ(traiter(reglages),
            "historique : Historique non posé : Is a directory\npresse-papiers : pas de propriétaire\n");
  reglages.history_size = 0;
  // At size 0 the job deletes instead of writing, so the same obstacle gives the other message.
  EXPECT_EQ(traiter(reglages),
            "historique : Historique non effacé : Is a directory\npresse-papiers : pas de propriétaire\n");
  EXPECT_EQ(textes_saisis(), (std::vector<std::string>{"Bonjour", "Bonjour"}));
  EXPECT_TRUE(application->evenements().empty());
}

TEST_F(Travail, TexteVideParLesSubstitutions) {
  struct Cas {
    const char* nom;
    bool leading_space, auto_enter;
    std::vector<std::string> journal;
  };
  // With no text left, Enter is still typed alone, but a leading space alone is not: the keyboard
  // is not even created. The clipboard receives the empty text in both cases.
  const Cas cas[] = {
      {"Entrée seule", false, true, {"presse-papiers:", "clavier", "saisie:\n", "fin-clavier", "icone:Pret"}},
      {"espace seul", true, false, {"presse-papiers:", "icone:Pret"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    application = std::make_shared<ApplicationFactice>();
    application->simuler_clavier();
    reponse_moteur("Effacer tout.");
    auto reglages = reglages_essai();
    // The rule matches the whole output, full stop included and whatever the case, which leaves
    // nothing to type.
    reglages.substitutions = {{"effacer tout.", "", false}};
    reglages.copy_to_clipboard = true;
    reglages.leading_space = c.leading_space;
    reglages.auto_enter = c.auto_enter;
    EXPECT_EQ(traiter(reglages), "");
    EXPECT_EQ(application->journal(), c.journal);
    EXPECT_EQ(lire_historique().at(0).text, "Effacer tout.");
  }
}

TEST_F(Travail, UnAppelParCaractereAvecDelai) {
  reponse_moteur("oui");
  auto reglages = reglages_essai();
  reglages.auto_enter = true;
  reglages.injection_delay_ms = 50;
  const auto debut = std::chrono::steady_clock::now();
  traiter(reglages);
  const auto fin = std::chrono::steady_clock::now();
  EXPECT_EQ(textes_saisis(), (std::vector<std::string>{"O", "u", "i", "\n"}));
  const auto saisies = application->saisies();
  // Only lower bounds are checked, so a slow machine cannot make the test fail.
  for (std::size_t i = 1; i < saisies.size(); ++i)
    EXPECT_GE(saisies[i].instant - saisies[i - 1].instant, std::chrono::milliseconds(50));
  // Three letters and Enter make four calls, each followed by 50 ms, hence 200 ms in all.
  EXPECT_GE(fin - debut, std::chrono::milliseconds(200));
  EXPECT_EQ(application->journal().back(), "icone:Pret");
}

TEST_F(Travail, ChaqueEchecSignaleApresLeRetourAPret) {
  const std::string initialisation =
      "La saisie au curseur n’a pas pu s’initialiser (aucun affichage X11 : la variable DISPLAY n’est pas définie). "
      "Sous Wayland, elle demande le portail RemoteDesktop, absent de certains bureaux.";
  struct Cas {
    const char* nom;
    // Runs after the resets and just before the job, so it can break one part of a working setup
    // or change the settings of its case.
    std::function<void(Travail&, Reglages&)> preparer;
    std::string message;
    std::vector<std::string> avant_pret;  // the journal before "icone:Pret"
    // Whether the history file must exist afterwards. Failures before there is a text leave none,
    // while a failure of the keyboard comes after the text was saved.
    bool historique;
  };
  // For the engine's failure, the report holds neither the loading line nor the trailing blanks of
  // its error output, and the text it printed before exiting with code 3 is dropped.
  const Cas cas[] = {
      {"modèle supprimé depuis l'arrêt",
       [](Travail& t, Reglages&) { std::filesystem::remove(t.donnees.modeles() / "ggml-small.bin"); },
       MODELE_ABSENT,
       {},
       false},
      {"fichier audio non écrit",
       [](Travail& t, Reglages&) { ::setenv("TMPDIR", (t.temporaire / "absent").c_str(), 1); },
       "Audio non écrit : No such file or directory",
       {},
       false},
      {"moteur en échec",
       [](Travail& t, Reglages&) { t.reponse_moteur("texte ignoré", "whisper: chargement\nerror: bad model  \n", 3); },
       "Engine failed: error: bad model",
       {},
       false},
      {"simulateur non créé",
       [](Travail& t, Reglages& r) {
         // The clipboard is filled before the keyboard is created, so the text can still be pasted
         // when typing is impossible.
         r.copy_to_clipboard = true;
         t.application->echouer_creation_clavier("aucun affichage X11 : la variable DISPLAY n’est pas définie");
       },
       initialisation,
       {"presse-papiers:Bonjour"},
       true},
      {"caractère refusé",
       [](Travail& t, Reglages& r) {
         // Any delay above zero gives one call per character. The third call is refused, so "B"
         // and "o" are already typed, and the keyboard is still released.
         r.injection_delay_ms = 1;
         t.application->echouer_saisie(3, "le caractère de contrôle U+0007 ne se tape pas");
       },
       "Saisie refusée : le caractère de contrôle U+0007 ne se tape pas",
       {"clavier", "saisie:B", "saisie:o", "fin-clavier"},
       true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    application = std::make_shared<ApplicationFactice>();
    application->simuler_clavier();
    // Some cases leave a history behind. Without this removal, its existence would say nothing
    // about the current case.
    std::filesystem::remove(historique());
    // The first case deletes the model and the second redirects TMPDIR, so both are put back
    // before each case.
    donnees.creer_modele("ggml-small.bin", 10);
    ::setenv("TMPDIR", temporaire.chemin().c_str(), 1);
    // Must come before `preparer`, since the engine's case replaces this answer with its own.
    reponse_moteur("bonjour");
    auto reglages = reglages_essai();
    c.preparer(*this, reglages);

    EXPECT_EQ(traiter(reglages), "dictée : " + c.message + "\n");
    // The icon returns to ready first, then the event and the notification follow, so a report
    // never appears while the icon still shows work in progress.
    auto attendu = c.avant_pret;
    attendu.push_back("icone:Pret");
    attendu.push_back("evenement:dictee-probleme:" + nlohmann::json(c.message).dump());
    attendu.push_back("notification:Zelto:" + c.message);
    EXPECT_EQ(application->journal(), attendu);
    EXPECT_EQ(std::filesystem::exists(historique()), c.historique);
    EXPECT_TRUE(fichiers_temporaires_vides());
  }
}

TEST_F(Travail, AucunFichierAudioEcraseNiSupprime) {
  // Every name this job might take is already there: it fails rather than
  // overwrite, and leaves the file alone.
  reponse_moteur("bonjour");
  const auto prochain = chemin_wav_temporaire();  // takes one number; the job takes the next
  const std::string pid = std::to_string(::getpid());
  const auto nom = prochain.filename().string();
  // The number follows the last dash, and the conversion stops at the dot: "zelto-1234-7.wav"
  // gives 7, so the job will ask for number 8. This holds as long as nothing else takes a name in
  // between.
  const auto numero = std::stoull(nom.substr(nom.rfind('-') + 1));
  const auto suivant = temporaire / ("zelto-" + pid + "-" + std::to_string(numero + 1) + ".wav");
  ecrire(suivant, "à quelqu'un d'autre");
  EXPECT_EQ(traiter(reglages_essai()), "dictée : Audio non écrit : File exists\n");
  EXPECT_EQ(lire(suivant), "à quelqu'un d'autre");
  // The script adds a line to this file at each run, so its absence shows that the engine was not
  // started.
  EXPECT_FALSE(std::filesystem::exists(donnees.moteur() / "audios"));
}

// Jobs that overlap type in the order of their stops, each text whole: a job
// whose engine answers first waits for the tickets taken before its own, and
// a job with nothing to type lets the next one through at once.
TEST_F(Travail, LesSaisiesSuiventLOrdreDesArrets) {
  // The order in which tickets are taken is the order of the stops, and it alone decides who types
  // first, whatever order the jobs run in.
  auto& ordre = application->etat<OrdreSaisie>();
  auto premier = ordre.prendre();
  auto sans_texte = ordre.prendre();
  auto dernier = ordre.prendre();
  // The ticket is moved into the task, so the job owns its turn and the test keeps no hold on it.
  const auto tache = [&](OrdreSaisie::Ticket tour) {
    return TacheTranscription{application, std::vector<float>(1600, 0.25f), reglages_essai(), std::move(tour)};
  };

  // The last one's engine answers first: its job goes as far as it may.
  reponse_moteur("trois");
  // This job needs its own thread: it waits for the first ticket, which the test still holds, and
  // would block forever if run here.
  auto fin_dernier = std::async(std::launch::async,
                                [t = tache(std::move(dernier))]() mutable { traiter_enregistrement(std::move(t)); });
  // The engine's answer is shared by all the jobs, so it may change only once this one has read
  // it. Its history entry proves that, and shows that the history does not wait for the turn.
  ASSERT_TRUE(attendre_que([] { return !lire_historique().empty(); }));
  reponse_moteur(" \n");
  // Runs on the test's thread while the first ticket is still pending, so it would hang if a job
  // without text waited for its turn.
  traiter_enregistrement(tache(std::move(sans_texte)));
  reponse_moteur("un");
  // The end of this job lets the last one type, and only then can the wait below finish.
  traiter_enregistrement(tache(std::move(premier)));
  fin_dernier.get();

  std::vector<std::string> clavier;
  // Icon entries are left out because their place depends on how the threads interleave. The
  // keyboard entries must come as two separate blocks.
  for (const auto& ligne : application->journal())
    if (!ligne.starts_with("icone:")) clavier.push_back(ligne);
  EXPECT_EQ(clavier, (std::vector<std::string>{"clavier", "saisie:Un", "fin-clavier", "clavier", "saisie:Trois",
                                               "fin-clavier"}));
}

}  // namespace
}  // namespace zelto::test
