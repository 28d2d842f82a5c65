// `zelto FILE` through the built binary, with a fake engine in a private data
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

// Records its arguments beside itself, then prints the prepared text.
const char* const MOTEUR = R"SH(d=${0%/*}
printf '%s\n' "$@" > "$d/arguments"
[ -f "$d/sortie" ] && cat "$d/sortie"
[ -f "$d/erreur" ] && cat "$d/erreur" >&2
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)SH";

// Each test gets a fresh fixture, with the fake engine, a downloaded `small` model and a working
// folder holding audio.wav. A test sets the engine's answer with preparer(), runs the binary with
// zelto(), then checks the status, both streams and the recorded arguments. The engine prints what
// it was given without reading the audio, so "RIFF" is enough.
class TranscriptionFichier : public ::testing::Test {
 protected:
  TranscriptionFichier() {
    donnees.installer_moteur(MOTEUR);
    donnees.creer_modele("ggml-small.bin", 10);
    travail = donnees.racine() / "travail";
    std::filesystem::create_directories(travail);
    ecrire(travail / "audio.wav", "RIFF");
    preparer("été à Noël\n");
  }
  // Writes the three files the script reads beside itself: standard output, standard error and
  // exit status. All three are written on every call, so a case that omits `erreur` and `code`
  // goes back to a silent, successful engine.
  void preparer(const std::string& sortie, const std::string& erreur = "", int code = 0) {
    ecrire(donnees.moteur() / "sortie", sortie);
    ecrire(donnees.moteur() / "erreur", erreur);
    ecrire(donnees.moteur() / "code", std::to_string(code));
  }
  // Runs the binary from `travail`, which is why tests can pass bare names such as audio.wav. HOME
  // and the XDG folders point inside the private root, keeping the user's own settings and models
  // out. PATH lets the script find `cat`.
  ResultatProcessus zelto(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), binaire_zelto().string());
    return executer(arguments,
                    std::map<std::string, std::string>{{"HOME", donnees.racine().string()},
                                                       {"XDG_DATA_HOME", (donnees.racine() / "data").string()},
                                                       {"XDG_CONFIG_HOME", (donnees.racine() / "config").string()},
                                                       {"PATH", "/usr/bin:/bin"}},
                    "", travail);
  }
  // The script writes `arguments` before anything else, so the file proves a launch even when the
  // engine then fails. It stays until removed, so a test with several runs must delete it before
  // relying on this again.
  bool moteur_lance() const { return std::filesystem::exists(donnees.moteur() / "arguments"); }
  std::string arguments_du_moteur() const { return lire(donnees.moteur() / "arguments"); }

  DonneesFactices donnees;
  std::filesystem::path travail;
};

// Used with regex_match, which must cover the whole of standard error: one extra warning line
// fails the test. Only the duration is left free, to one decimal.
const std::regex RESUME_SORTIE("Transcribed with `small` in [0-9]+\\.[0-9]s\n");

TEST_F(TranscriptionFichier, TexteSurLaSortieStandard) {
  const auto r = zelto({"audio.wav"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "été à Noël\n");
  EXPECT_TRUE(std::regex_match(r.erreur, RESUME_SORTIE)) << r.erreur;
  // The defaults of the settings, no prompt; the audio path as typed.
  EXPECT_EQ(arguments_du_moteur(),
            "-m\n" + (donnees.modeles() / "ggml-small.bin").string() +
                "\n-f\naudio.wav\n-l\nauto\n-t\n4\n--temperature\n0\n--no-timestamps\n--no-prints\n");
}

TEST_F(TranscriptionFichier, Silencieux) {
  const auto r = zelto({"audio.wav", "-q"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "été à Noël\n");
  EXPECT_EQ(r.erreur, "");
}

TEST_F(TranscriptionFichier, LangueEtModeleDeLaLigneDeCommande) {
  donnees.creer_modele("ggml-large-v3.bin", 10);
  const auto r = zelto({"audio.wav", "-l", "fr", "--model", "large-v3"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_TRUE(std::regex_match(r.erreur, std::regex("Transcribed with `large-v3` in [0-9]+\\.[0-9]s\n"))) << r.erreur;
  // Each argument is on its own line, so this checks values and order together without spelling
  // out the model's full path.
  EXPECT_NE(arguments_du_moteur().find("ggml-large-v3.bin\n-f\naudio.wav\n-l\nfr\n"), std::string::npos);
  // Reading the settings writes nothing.
  EXPECT_FALSE(std::filesystem::exists(donnees.racine() / "config"));
}

// The command line wins over the file: `-l it` replaces "de", while model, threads and temperature
// come from the file. The prompt joins the vocabulary and the substitution's `to`, dropping
// repeats that differ only by case: Zelto, zelto and SNCF give "Zelto, SNCF".
TEST_F(TranscriptionFichier, ReglagesDuFichier) {
  donnees.creer_modele("ggml-medium.bin", 10);
  const auto configuration = donnees.racine() / "config" / "org.malvorenta.zelto.desktop";
  std::filesystem::create_directories(configuration);
  ecrire(
      configuration / "reglages.json",
      R"({"model": "medium", "language": "de", "threads": 12, "temperature": 0.35,)"
      R"( "vocabulary": ["Zelto", "zelto"], "substitutions": [{"from": "sncf", "to": "SNCF", "case_sensitive": false}]})");
  const auto r = zelto({"audio.wav", "-l", "it"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_TRUE(std::regex_match(r.erreur, std::regex("Transcribed with `medium` in [0-9]+\\.[0-9]s\n"))) << r.erreur;
  EXPECT_EQ(arguments_du_moteur(),
            "-m\n" + (donnees.modeles() / "ggml-medium.bin").string() +
                "\n-f\naudio.wav\n-l\nit\n-t\n12\n--temperature\n0.35\n--no-timestamps\n--no-prints\n"
                "--prompt\nZelto, SNCF\n--carry-initial-prompt\n");
}

TEST_F(TranscriptionFichier, FichierDeSortie) {
  // The child inherits this mask, so a file created with 0666 ends up as 0666 & ~027 = 0640. The
  // mask belongs to the whole test process, hence its return to the old value before any assertion
  // can leave the test.
  const mode_t ancien = ::umask(027);
  const auto r = zelto({"audio.wav", "-o", "texte.txt"});
  ::umask(ancien);
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "");
  // Ten characters, more bytes.
  EXPECT_TRUE(std::regex_match(r.erreur, std::regex("10 characters written to texte.txt in [0-9]+\\.[0-9]s\n")))
      << r.erreur;
  // The file holds the text without the final newline that standard output gets.
  EXPECT_EQ(lire(travail / "texte.txt"), "été à Noël");
  struct stat etat;
  // ASSERT, because `etat` is uninitialised if stat fails.
  ASSERT_EQ(::stat((travail / "texte.txt").c_str(), &etat), 0);
  EXPECT_EQ(etat.st_mode & 0777, 0640u);

  // An existing file is truncated; -q leaves standard error empty.
  ecrire(travail / "texte.txt", std::string(100, 'x'));
  preparer("Court.\n");
  const auto q = zelto({"audio.wav", "-q", "-o", "texte.txt"});
  EXPECT_EQ(q.statut, 0);
  EXPECT_EQ(q.sortie, "");
  EXPECT_EQ(q.erreur, "");
  // Without truncation, 94 of the 100 x's would follow the six characters of "Court.".
  EXPECT_EQ(lire(travail / "texte.txt"), "Court.");
}

// Output made only of white space counts as a success with an empty text: standard output still
// gets its newline, and the -o file is created empty.
TEST_F(TranscriptionFichier, TranscriptionVide) {
  preparer("\n  \n");
  const auto r = zelto({"audio.wav"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "\n");
  EXPECT_TRUE(std::regex_match(r.erreur, RESUME_SORTIE)) << r.erreur;

  const auto o = zelto({"audio.wav", "-o", "vide.txt"});
  EXPECT_EQ(o.statut, 0);
  EXPECT_TRUE(std::regex_match(o.erreur, std::regex("0 characters written to vide.txt in [0-9]+\\.[0-9]s\n")))
      << o.erreur;
  EXPECT_EQ(lire(travail / "vide.txt"), "");
}

TEST_F(TranscriptionFichier, SortieImpossible) {
  std::filesystem::create_directories(travail / "dossier");
  const std::pair<std::string, std::string> cas[] = {
      {"dossier", "Could not write dossier: Is a directory\n"},
      {"absent/texte.txt", "Could not write absent/texte.txt: No such file or directory\n"},
  };
  for (const auto& [chemin, message] : cas) {
    SCOPED_TRACE(chemin);
    // Clears the previous case's trace, so that moteur_lance() speaks for this run. On the first
    // pass there is nothing to delete, which remove() accepts.
    std::filesystem::remove(donnees.moteur() / "arguments");
    const auto r = zelto({"audio.wav", "-o", chemin});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreur, message);
    EXPECT_TRUE(moteur_lance());  // the write comes after the run
  }
}

// Model names are case-sensitive: "Small" is unknown although `small` is present. A known model
// that was not downloaded gets a different message from an unknown one.
TEST_F(TranscriptionFichier, EchecsAvantLeMoteur) {
  struct Cas {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Cas cas[] = {
      {{"audio.wav", "-m", "tiny"}, "Unknown model: tiny\n"},
      {{"audio.wav", "-m", "Small"}, "Unknown model: Small\n"},
      {{"audio.wav", "-m", "large-v3"},
       "Model `large-v3` is not downloaded.\nOpen Zelto and download it from the Models section.\n"},
      {{"absent.wav", "-o", "texte.txt"}, "File not found: absent.wav\n"},
      {{""}, "File not found: \n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    const auto r = zelto(c.arguments);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreur, c.message);
    EXPECT_FALSE(moteur_lance());
  }
  EXPECT_FALSE(std::filesystem::exists(travail / "texte.txt"));

  // Done after the table, whose cases need the engine in place to show that they stop for their
  // own reason.
  std::filesystem::remove(donnees.moteur() / "whisper-cli");
  const auto r = zelto({"audio.wav"});
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.erreur,
            "The transcription engine is not installed.\nOpen Zelto and install it from the Models section.\n");
}

// A non-zero status discards the text already printed. An empty output with an error message is
// also a failure despite status 0, unlike the blank output with a silent standard error in
// TranscriptionVide. The message quotes the "error:" line, not "chargement" before it, and falls
// back to "no details".
TEST_F(TranscriptionFichier, EchecsDuMoteur) {
  struct Cas {
    std::string sortie, erreur;
    int code;
    std::string message;
  };
  const Cas cas[] = {
      {"ignoré\n", "chargement\nerror: failed to load model\n", 3, "Engine failed: error: failed to load model\n"},
      {"", "", 1, "Engine failed: no details\n"},
      {"", "error: failed to read audio file 'audio.wav'\n", 0,
       "Engine failed: error: failed to read audio file 'audio.wav'\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    preparer(c.sortie, c.erreur, c.code);
    const auto r = zelto({"audio.wav", "-o", "texte.txt"});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreur, c.message);
    EXPECT_FALSE(std::filesystem::exists(travail / "texte.txt"));
  }
  // The engine still exists but loses its execute bits, so the launch itself fails, giving another
  // message than a missing engine.
  std::filesystem::permissions(donnees.moteur() / "whisper-cli", static_cast<std::filesystem::perms>(0644));
  const auto r = zelto({"audio.wav"});
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.erreur, "Engine could not be started: Permission denied\n");
}

// With `sh -c`, the argument after the script becomes $0, which passes the binary's path without
// quoting it into the script. `exec` replaces the shell, so the status is the binary's own, and
// standard error is still captured.
TEST_F(TranscriptionFichier, SortieStandardFermee) {
  // /dev/full refuses every write: the text never arrived.
  const auto r = executer({"/bin/sh", "-c", "exec \"$0\" audio.wav > /dev/full", binaire_zelto().string()},
                          std::map<std::string, std::string>{{"XDG_DATA_HOME", (donnees.racine() / "data").string()},
                                                             {"HOME", donnees.racine().string()}},
                          "", travail);
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.erreur, "Could not write standard output: No space left on device\n");
}

}  // namespace
}  // namespace zelto::test
