// Running the engine: arguments, environment, text, failures. The engine is a
// shell script that records what it was given beside itself.
#include <gtest/gtest.h>

#include "commun/systeme.hpp"
#include "moteur/lancement.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

// Writes its arguments (NUL-separated) and environment to files beside it,
// then plays back the prepared outputs and exit code.
const char* const MOTEUR_ECHO = R"SH(d=${0%/*}
printf '%s\0' "$@" > "$d/arguments"
printf '%s' "${PATH-(non défini)}" > "$d/path"
printf '%s' "${LD_LIBRARY_PATH-(non défini)}" > "$d/ld_library_path"
printf '%s' "${ZELTO_HERITEE-(non défini)}" > "$d/heritee"
[ -f "$d/sortie" ] && cat "$d/sortie"
[ -f "$d/erreur" ] && cat "$d/erreur" >&2
exit "$(if [ -f "$d/code" ]; then read c < "$d/code"; echo "$c"; else echo 0; fi)"
)SH";

// Runs lancer_moteur against a shell script that plays the engine, then checks what the script
// received and what was made of its outputs and exit status. The fixture installs the script with
// a model and an audio file; preparer sets what it will play back, lancer starts it, and lu reads
// what it recorded. Arguments are recorded with a NUL after each one, which keeps spaces, quotes
// and line breaks intact. The function below splits that record: an empty argument is kept, and
// text after the last NUL is dropped. The final test checks joindre_chemins alone.
std::vector<std::string> separer_nul(const std::string& texte) {
  std::vector<std::string> parties;
  std::string partie;
  for (char c : texte) {
    if (c == '\0') {
      parties.push_back(partie);
      partie.clear();
    } else {
      partie += c;
    }
  }
  return parties;
}

// Every test starts with an engine, a model and an audio file that exist, so each one only has to
// spoil the part it is about.
class Lancement : public ::testing::Test {
 protected:
  Lancement() {
    executable = donnees.installer_moteur(MOTEUR_ECHO);
    modele = donnees.creer_modele("ggml-small.bin", 10);
    audio = donnees.racine() / "audio.wav";
    ecrire(audio, "RIFF");
  }
  // Calls lancer_moteur with the fixture's three files. The defaults suit the tests that look only
  // at the outputs.
  std::expected<ResultatMoteur, std::string> lancer(float temperature = 0, std::optional<std::string> invite = {},
                                                    std::string langue = "auto", std::uint32_t threads = 4) {
    return lancer_moteur(executable, modele, audio, langue, threads, temperature, invite);
  }
  std::string lu(const char* nom) { return lire(donnees.moteur() / nom); }
  // The engine's outputs, played back byte for byte.
  void preparer(const std::string& sortie, const std::string& erreur = "", int code = 0) {
    // All three files are rewritten at each call, so a row never inherits the output or exit code
    // of the one before. If they were never written, the script prints nothing and exits with 0.
    ecrire(donnees.moteur() / "sortie", sortie);
    ecrire(donnees.moteur() / "erreur", erreur);
    // There is no line break after the number. The script's read then reports end of file, but it
    // has already filled its variable and the echo follows regardless.
    ecrire(donnees.moteur() / "code", std::to_string(code));
  }

  DonneesFactices donnees;
  std::filesystem::path executable, modele, audio;
};

TEST_F(Lancement, ArgumentsDansLOrdre) {
  struct Cas {
    float temperature;
    std::optional<std::string> invite;
    std::string langue;
    std::uint32_t threads;
    std::vector<std::string> fin;  // after "-t"
  };
  // Temperatures are written in their shortest form: 0.05f gives "0.05" and not the longer decimal
  // value the float really holds, and 1.0f gives "1". The two prompt arguments appear only when a
  // prompt is given.
  const Cas cas[] = {
      {0.0f, std::nullopt, "auto", 4, {"4", "--temperature", "0", "--no-timestamps", "--no-prints"}},
      {0.05f, std::nullopt, "fr", 1, {"1", "--temperature", "0.05", "--no-timestamps", "--no-prints"}},
      {0.2f, std::nullopt, "fr", 16, {"16", "--temperature", "0.2", "--no-timestamps", "--no-prints"}},
      {0.35f, std::nullopt, "en", 64, {"64", "--temperature", "0.35", "--no-timestamps", "--no-prints"}},
      {1.0f, std::nullopt, "auto", 4, {"4", "--temperature", "1", "--no-timestamps", "--no-prints"}},
      {0.0f,
       "Bretagne, Dr Martin",
       "auto",
       4,
       {"4", "--temperature", "0", "--no-timestamps", "--no-prints", "--prompt", "Bretagne, Dr Martin",
        "--carry-initial-prompt"}},
      // Passed as one argument, never interpreted.
      {0.0f,
       "-x; $(rm -rf /) \"é\"",
       "auto",
       4,
       {"4", "--temperature", "0", "--no-timestamps", "--no-prints", "--prompt", "-x; $(rm -rf /) \"é\"",
        "--carry-initial-prompt"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.temperature);
    ASSERT_TRUE(lancer(c.temperature, c.invite, c.langue, c.threads).has_value());
    // The part common to all rows. Comparing the whole list checks the order and also that no
    // argument was added.
    std::vector<std::string> attendu = {"-m", modele.string(), "-f", audio.string(), "-l", c.langue, "-t"};
    attendu.insert(attendu.end(), c.fin.begin(), c.fin.end());
    EXPECT_EQ(separer_nul(lu("arguments")), attendu);
  }
}

// The program's directory is put in front of PATH and the engine's in front of LD_LIBRARY_PATH,
// for the engine's process. All other variables are handed on as they are.
TEST_F(Lancement, Environnement) {
  const std::string programme = executable_courant().value().parent_path().string();
  const std::string moteur = donnees.moteur().string();
  std::string majuscules = programme;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // path with accented letters could contain.
  for (auto& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Cas {
    std::optional<std::string> path, ld;
    std::string path_attendu, ld_attendu;
  };
  // Unset, empty and invalid UTF-8 all give the directory alone, with no stray colon after it. If
  // the directory is already listed, the variable is left untouched; case and backslashes at the
  // end do not count in that comparison, so the row with capitals keeps its text and its order.
  const Cas cas[] = {
      {"/usr/bin:/bin", "/opt/lib", programme + ":/usr/bin:/bin", moteur + ":/opt/lib"},
      {std::nullopt, std::nullopt, programme, moteur},
      {"", "", programme, moteur},
      {"\xff/bin", "\xfe", programme, moteur},  // not UTF-8: counts as empty
      {"/bin:" + majuscules + ":/usr/bin", moteur + "\\", "/bin:" + majuscules + ":/usr/bin", moteur + "\\"},
      {programme + "\\\\", "/a::" + moteur, programme + "\\\\", "/a::" + moteur},
  };
  // Stands for any variable that the engine should simply inherit.
  VariableTemporaire heritee("ZELTO_HERITEE", "oui");
  for (const auto& c : cas) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    VariableTemporaire path("PATH", c.path), ld("LD_LIBRARY_PATH", c.ld);
    // preparer is not called in this test, and that matters: some rows leave PATH without the
    // system directories, where the script could not find cat. What it runs here is built into the
    // shell.
    ASSERT_TRUE(lancer().has_value());
    EXPECT_EQ(lu("path"), c.path_attendu);
    EXPECT_EQ(lu("ld_library_path"), c.ld_attendu);
    EXPECT_EQ(lu("heritee"), "oui");
  }
}

TEST_F(Lancement, TexteTranscrit) {
  // Each line is trimmed, empty ones are dropped and the rest are joined by single spaces, so
  // "Ligne un\r\nLigne deux\r\n" becomes "Ligne un Ligne deux". Trimming also removes Unicode
  // blanks such as the no-break space, and an invalid byte becomes the replacement character
  // U+FFFD.
  const std::pair<std::string, std::string> cas[] = {
      {"  Bonjour à tous  \n\n \t \n   le monde.  \n", "Bonjour à tous le monde."},
      {"Ligne un\r\nLigne deux\r\n", "Ligne un Ligne deux"},
      {"\xC2\xA0\xE2\x80\x83insécables\xC2\xA0\n", "insécables"},
      {"sans fin de ligne", "sans fin de ligne"},
      {"octet \xff invalide\n", "octet \xEF\xBF\xBD invalide"},
      {"", ""},
      {"\n\n  \n", ""},
  };
  for (const auto& [sortie, texte] : cas) {
    SCOPED_TRACE(sortie);
    // The line on standard error is ordinary chatter and must not end up in the text.
    preparer(sortie, "whisper_init: loading\n");
    const auto resultat = lancer();
    ASSERT_TRUE(resultat.has_value()) << resultat.error();
    EXPECT_EQ(resultat->texte_transcrit, texte);
  }
}

// What whisper-cli prints on standard error when it cannot open its input: its
// error line, then its whole usage text, which ends with a blank line.
const std::string ERREUR_ET_USAGE =
    "error: input file not found 'absent.wav'\n"
    "\n"
    "usage: whisper-cli [options] file0 file1 ...\n"
    "supported audio formats: flac, mp3, ogg, wav\n"
    "\n"
    "options:\n"
    "  -h,        --help              [default] show this help message and exit\n"
    "  -t N,      --threads N         [4      ] number of threads to use during computation\n"
    "  -l LANG,   --language LANG     [en     ] spoken language ('auto' for auto-detect)\n"
    "\n";

TEST_F(Lancement, Echecs) {
  struct Cas {
    std::string sortie, erreur;
    int code;
    std::string message;
  };
  // A nonzero exit status is always a failure here, and any text is then ignored. The message is
  // the last line that starts with "error:", failing that the last line that is not blank, failing
  // that "no details". With "error: first", "error: second" and "note", the second line is chosen.
  // An exit status of 0 is a failure too when there is no text and standard error has an "error:"
  // line.
  const Cas cas[] = {
      {"texte ignoré\n", "chargement\nerror: failed to load model\n", 3, "Engine failed: error: failed to load model"},
      {"", ERREUR_ET_USAGE, 2, "Engine failed: error: input file not found 'absent.wav'"},
      // The last "error:" line wins over later lines, and over an earlier one.
      {"", "error: first\nerror: second\nnote\n", 1, "Engine failed: error: second"},
      {"texte ignoré\n", "", 1, "Engine failed: no details"},
      {"", "\n \t\n\r\n", 1, "Engine failed: no details"},
      // Without an "error:" line, the last line that holds something.
      {"", "premier\n\n  \n", 2, "Engine failed: premier"},
      {"", " usage: error: ailleurs\n\n", 1, "Engine failed: usage: error: ailleurs"},
      {"", "  détail \t\r\n", 1, "Engine failed: détail"},
      {"", "dernier sans fin de ligne", 1, "Engine failed: dernier sans fin de ligne"},
      // Exit status 0 after an error line and no text: whisper-cli's way of failing.
      {"", "whisper_init\nerror: failed to read audio file 'a.wav'\nautre ligne\n", 0,
       "Engine failed: error: failed to read audio file 'a.wav'"},
      {"\n  \n", "error: unknown argument: -x\nerror: second  \n", 0, "Engine failed: error: second"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.erreur);
    preparer(c.sortie, c.erreur, c.code);
    const auto resultat = lancer();
    // Prints the text if the run succeeded after all, which shows what was taken for a
    // transcription.
    ASSERT_FALSE(resultat.has_value()) << resultat->texte_transcrit;
    EXPECT_EQ(resultat.error(), c.message);
  }
}

TEST_F(Lancement, UnTexteNEstJamaisPerdu) {
  // An "error:" line beside a real transcription, or one not at the start of its line.
  preparer("Bonjour.\n", "error: something minor\n", 0);
  // With text on standard output and an exit status of 0, the error line is disregarded.
  EXPECT_EQ(lancer().value().texte_transcrit, "Bonjour.");
  preparer("", "note: error: not a failure\n", 0);
  // Silence alone is not a failure: an empty recording may well give an empty text, so without a
  // line that begins with "error:" the result is a success.
  EXPECT_EQ(lancer().value().texte_transcrit, "");
}

TEST_F(Lancement, ArreteParUnSignal) {
  // Replaces the fixture's script. $$ is the shell's own process number, so the engine kills
  // itself after writing its line and leaves no exit code behind.
  donnees.installer_moteur("echo 'error: killed' >&2\nkill -KILL $$\n");
  // A death by signal is treated like a nonzero exit status, with the message still taken from
  // standard error.
  EXPECT_EQ(lancer().error(), "Engine failed: error: killed");
}

TEST_F(Lancement, DemarrageImpossible) {
  // No execute bit at all: even root cannot run it.
  donnees.installer_moteur("echo jamais\n", 0644);
  // A failure to start has its own wording, with the system's reason at the end, so it cannot be
  // mistaken for an engine that ran and failed.
  EXPECT_EQ(lancer().error(), "Engine could not be started: Permission denied");
  // The content has no "#!" line and is not a valid ELF file, so the kernel refuses it. The text
  // is split in two because a hexadecimal escape takes in every hex digit that follows, and the E
  // of "ELF" is one.
  ecrire(executable,
         "\x7f"
         "ELF pas vraiment");
  // Gives back the execute bit that mode 0644 had taken away; without it the answer would be
  // "Permission denied" again.
  std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
  EXPECT_EQ(lancer().error(), "Engine could not be started: Exec format error");
}

TEST_F(Lancement, FichiersAbsents) {
  const auto absent = donnees.racine() / "absent";
  const auto dossier = donnees.racine() / "dossier";
  std::filesystem::create_directories(dossier);
  std::filesystem::create_symlink(absent, donnees.racine() / "lien_casse");
  // Only one file is wrong in each call, so every message can be traced to its cause. A directory
  // is refused like a missing file for the engine and for the audio file.
  EXPECT_EQ(lancer_moteur(absent, modele, audio, "auto", 4, 0, {}).error(),
            "The transcription engine is not installed.");
  EXPECT_EQ(lancer_moteur(dossier, modele, audio, "auto", 4, 0, {}).error(),
            "The transcription engine is not installed.");
  EXPECT_EQ(lancer_moteur(executable, absent, audio, "auto", 4, 0, {}).error(),
            "The selected model is not downloaded.");
  EXPECT_EQ(lancer_moteur(executable, modele, absent, "auto", 4, 0, {}).error(), "File not found: " + absent.string());
  EXPECT_EQ(lancer_moteur(executable, modele, dossier, "auto", 4, 0, {}).error(),
            "File not found: " + dossier.string());
  // The message names the link that was passed, not the target that does not exist.
  EXPECT_EQ(lancer_moteur(executable, modele, donnees.racine() / "lien_casse", "auto", 4, 0, {}).error(),
            "File not found: " + (donnees.racine() / "lien_casse").string());
  // The presence tests come first: the engine never ran.
  EXPECT_FALSE(std::filesystem::exists(donnees.moteur() / "arguments"));
}

TEST_F(Lancement, Duree) {
  donnees.installer_moteur("sleep 0.3\necho fini\n");
  const auto resultat = lancer();
  ASSERT_TRUE(resultat.has_value());
  // The duration is in seconds and covers the whole run, so it cannot be shorter than the script's
  // sleep. The upper limit is wide so that a slow machine does not fail the test.
  EXPECT_GE(resultat->duree, 0.3);
  EXPECT_LT(resultat->duree, 60.0);
}

TEST(JoindreChemins, Table) {
  struct Cas {
    std::string existant, dossier, attendu;
  };
  // The directory goes in front, followed by the separator and the old text unchanged: "::"
  // becomes "/opt/z:::". If an entry already equals the directory, the old text is returned as it
  // is. That comparison ignores ASCII case and backslashes at the end, but the directory is
  // written just as given, so "/opt/z\" keeps its backslash.
  const Cas cas[] = {
      {"", "/opt/z", "/opt/z"},
      {"/usr/bin", "/opt/z", "/opt/z:/usr/bin"},
      {"/usr/bin:/bin", "/opt/z", "/opt/z:/usr/bin:/bin"},
      {"/usr/bin:/OPT/Z", "/opt/z", "/usr/bin:/OPT/Z"},
      {"/opt/z\\\\:/bin", "/opt/z", "/opt/z\\\\:/bin"},
      {"/bin", "/opt/z\\", "/opt/z\\:/bin"},
      {"/bin:/opt/z\\", "/opt/z\\", "/bin:/opt/z\\"},
      {"/opt/z/:/bin", "/opt/z", "/opt/z:/opt/z/:/bin"},  // a trailing "/" is not ignored
      {"::", "/opt/z", "/opt/z:::"},
      {"/opt/zz", "/opt/z", "/opt/z:/opt/zz"},
      {"/ÉTÉ", "/été", "/été:/ÉTÉ"},  // only ASCII letters fold
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.existant);
    EXPECT_EQ(joindre_chemins(c.existant, c.dossier, ':'), c.attendu);
  }
  // The separator is the caller's choice, and a colon has no special meaning when another one is
  // used.
  EXPECT_EQ(joindre_chemins("a;b", "c", ';'), "c;a;b");
  // An invalid byte in the directory becomes U+FFFD, so the joined list stays valid UTF-8.
  EXPECT_EQ(joindre_chemins("a:b", "/d\xff", ':'), "/d\xEF\xBF\xBD:a:b");
}

}  // namespace
}  // namespace zelto::test
