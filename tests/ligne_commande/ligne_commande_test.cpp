// The command line through the built binary: standard output, standard error
// and exit status, in a private HOME.
#include <gtest/gtest.h>

#include <sstream>

#include "ligne_commande/programme.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

// Runs the built binary as a child process and compares its status and both output streams with
// exact text. The fixture gives each test a fresh home folder, so runs inside one test share what
// earlier runs left on disk, while separate tests do not. The expected statuses are 0 for the
// version and help, 2 for refused arguments and 101 when the interface cannot open a display. The
// last two tests leave the fixture aside: one lists the symbols of the interface module, the other
// calls the argument parser in process.
const char* const AIDE =
    "Zelto 0.2.0\n"
    "\n"
    "Usage: zelto [FILE] [OPTIONS]\n"
    "\n"
    "  With no argument, opens the interface.\n"
    "  With a FILE, transcribes it and prints the text.\n"
    "  Supported audio formats: wav, mp3, ogg, flac.\n"
    "\n"
    "  -m, --model ID      Model to use (small, medium, large-v3)\n"
    "  -l, --language CODE Spoken language, or `auto` to detect it\n"
    "  -o, --output FILE   Write the text to a file instead of standard output\n"
    "  -q, --quiet         Print the text alone, without the summary line\n"
    "  -V, --version       Print the version and exit\n"
    "      --autostart     Start in the notification area without showing the window\n"
    "  -h, --help          Print this help and exit\n";

class LigneCommande : public ::testing::Test {
 protected:
  // The vector is taken by value so that the program path can go in front of the caller's
  // arguments.
  ResultatProcessus zelto(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), binaire_zelto().string());
    return executer(arguments, std::map<std::string, std::string>{{"HOME", home.chemin().string()}});
  }
  DossierTemporaire home;
};

TEST_F(LigneCommande, VersionEtAide) {
  struct Cas {
    std::vector<std::string> arguments;
    std::string sortie;
  };
  // The first argument alone decides: `-x` after `--version` is not reported, and `--help -V`
  // prints the help.
  const Cas cas[] = {
      {{"-V"}, "0.2.0\n"}, {{"--version"}, "0.2.0\n"}, {{"--version", "n'importe", "-x"}, "0.2.0\n"},
      {{"-h"}, AIDE},      {{"--help"}, AIDE},         {{"--help", "-V"}, AIDE},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.arguments.front());
    const auto r = zelto(c.arguments);
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(r.sortie, c.sortie);
    EXPECT_EQ(r.erreur, "");
  }
}

TEST_F(LigneCommande, ArgumentsInconnus) {
  struct Cas {
    std::vector<std::string> arguments;
    std::string rapporte;
  };
  // Options are matched whole, so `-Vq`, `-msmall` and `--model=small` are neither split nor
  // abbreviated. A missing value is reported under the long name even when the short one was
  // typed. The first fault wins: `a.wav -x -m` reports `-x`, not the missing model.
  const Cas cas[] = {
      {{"-x"}, "-x"},
      {{"-"}, "-"},
      {{"--"}, "--"},
      {{"--HELP"}, "--HELP"},
      {{"-Vq"}, "-Vq"},
      {{"a.wav", "-m"}, "--model (missing value)"},
      {{"a.wav", "--model"}, "--model (missing value)"},
      {{"a.wav", "-l"}, "--language (missing value)"},
      {{"a.wav", "--language"}, "--language (missing value)"},
      {{"a.wav", "-o"}, "--output (missing value)"},
      {{"a.wav", "-h"}, "-h"},
      {{"a.wav", "-V"}, "-V"},
      {{"a.wav", "--autostart"}, "--autostart"},
      {{"a.wav", "b.wav"}, "b.wav"},
      {{"a.wav", "-x", "-m"}, "-x"},
      {{"a.wav", ""}, ""},
      {{"a.wav", "--model=small"}, "--model=small"},
      {{"a.wav", "-msmall"}, "-msmall"},
      {{"a.wav", "-qm", "small"}, "-qm"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.rapporte);
    const auto r = zelto(c.arguments);
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreur, "Unknown argument: " + c.rapporte + "\nTry `zelto --help`.\n");
  }
}

TEST_F(LigneCommande, ArgumentQuiNEstPasUtf8) {
  // The byte 0xff never occurs in valid UTF-8.
  const auto r = zelto({"a\xff.wav"});
  EXPECT_EQ(r.statut, 2);
  EXPECT_EQ(r.sortie, "");
  // Exactly one line: unlike an unknown argument, this error has no second line pointing to the
  // help.
  EXPECT_EQ(std::count(r.erreur.begin(), r.erreur.end(), '\n'), 1);
  EXPECT_NE(r.erreur.find("UTF-8"), std::string::npos);
}

TEST_F(LigneCommande, LaReprisePrecedeLErreurEtPasLAideNiLaVersion) {
  const auto ancien = home / ".local/share/org.malvorenta.pelmir.desktop";
  std::filesystem::create_directories(ancien);

  // These runs must come before the `-x` run, which moves the old folder away; after it, nothing
  // would show that they leave it alone.
  for (const char* option : {"-V", "-h"}) {
    EXPECT_EQ(zelto({option}).erreur, "");
    EXPECT_TRUE(std::filesystem::exists(ancien));
  }
  const auto r = zelto({"-x"});
  EXPECT_EQ(r.statut, 2);
  EXPECT_EQ(r.erreur, "données repris depuis " + ancien.string() + "\nUnknown argument: -x\nTry `zelto --help`.\n");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/org.malvorenta.zelto.desktop"));
  EXPECT_FALSE(std::filesystem::exists(ancien));
}

TEST_F(LigneCommande, SansAffichageLesModesInterfaceFinissentAvec101) {
  // The first element spells out its type because none can be deduced from the bare braces that
  // follow. `-V` after `--autostart` still starts the interface instead of printing the version.
  for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"--autostart"}, {"--autostart", "-V"}}) {
    const auto r = zelto(arguments);
    EXPECT_EQ(r.statut, 101);
    // The text holds both a straight and a typographic apostrophe, and the comparison is exact.
    EXPECT_EQ(r.erreur, "zelto: l'interface n'a pas pu demarrer : aucun affichage graphique n’a pu être ouvert\n");
  }
}

TEST_F(LigneCommande, LaLigneDeCommandeNeChargeAucuneBibliothequeDuBureau) {
  // The dynamic loader names every library it opens.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"-V"}, {"absent.wav", "-q"}}) {
    arguments.insert(arguments.begin(), binaire_zelto().string());
    // Calls executer directly because zelto() has no way to add the loader's variable.
    const auto r = executer(
        arguments, std::map<std::string, std::string>{{"HOME", home.chemin().string()}, {"LD_DEBUG", "files"}});
    // Proves that the trace was produced; on an empty one the absence checks below would pass for
    // nothing.
    EXPECT_NE(r.erreur.find("file=libc.so.6"), std::string::npos) << r.erreur;
    for (const char* bibliotheque : {"libgtk-3", "libwebkit2gtk", "libX11", "libnotify", "zelto-interface"})
      EXPECT_EQ(r.erreur.find(bibliotheque), std::string::npos) << bibliotheque;
  }
}

TEST(ModuleInterface, NExporteQueSonPointDEntree) {
  // Any other symbol could bind a call across the module's copy of the core
  // and the executable's.
  const auto r = executer({"nm", "-D", "--defined-only", ZELTO_MODULE});
  ASSERT_EQ(r.statut, 0) << r.erreur;
  std::vector<std::string> exportes;
  std::istringstream lignes(r.sortie);
  // Keeps what follows the last space: `0000 T nom` gives `nom`. Without a space, npos + 1 wraps
  // to 0 and the whole line is kept.
  for (std::string ligne; std::getline(lignes, ligne);) exportes.push_back(ligne.substr(ligne.rfind(' ') + 1));
  EXPECT_EQ(exportes, std::vector<std::string>{"zelto_lancer_interface"});
}

TEST(AnalyseArguments, ModesEtOptions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(analyser_arguments(V{}), ModeLancement(InterfaceNormale{}));
  EXPECT_EQ(analyser_arguments(V{"--autostart", "-V"}), ModeLancement(InterfaceDiscrete{}));
  // An empty first argument is a file with an empty name, not a missing one, whereas an empty
  // second argument is refused.
  EXPECT_EQ(analyser_arguments(V{""}), ModeLancement(TranscriptionFichier{{.fichier = ""}}));
  // An option takes the next argument as its value whatever it looks like: `-q` becomes the model
  // and quiet mode stays off.
  EXPECT_EQ(analyser_arguments(V{"a.wav", "-m", "-q"}),
            ModeLancement(TranscriptionFichier{{.fichier = "a.wav", .modele = "-q"}}));
  // The last value wins when an option is repeated, so `medium` replaces `small`; a repeated quiet
  // flag changes nothing.
  EXPECT_EQ(analyser_arguments(V{"a.wav", "-m", "small", "--model", "medium", "-q", "--quiet", "-l", "fr", "-o", "x"}),
            ModeLancement(TranscriptionFichier{
                {.fichier = "a.wav", .modele = "medium", .langue = "fr", .sortie = "x", .silencieux = true}}));
}

}  // namespace
}  // namespace zelto::test
