/*
 * Turns the command line into a ModeLancement value, then acts on it. programme_principal checks
 * the arguments' encoding, hands them without the program path to analyser_arguments, and runs the
 * mode that comes back: print, refuse, transcribe a file or start the interface through `lanceur`.
 * Parsing has no side effects and reports a bad argument as a mode of its own, so the message and
 * status of a refusal are decided in programme_principal.
 */
#include "ligne_commande/programme.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "ligne_commande/transcription_fichier.hpp"
#include "reglages/dossiers.hpp"

namespace zelto {

const std::string& texte_aide() {
  static const std::string aide = fmt::format(
      "Zelto {}\n"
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
      "  -h, --help          Print this help and exit\n",
      VERSION);
  return aide;
}

ModeLancement analyser_arguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return InterfaceNormale{};
  // The first argument alone picks the mode: after `--version`, `--help` or `--autostart` the rest
  // is not looked at, and options are read only behind a file name.
  const std::string& premier = arguments.front();
  if (premier == "-V" || premier == "--version") return AfficherVersion{};
  if (premier == "-h" || premier == "--help") return AfficherAide{};
  if (premier == "--autostart") return InterfaceDiscrete{};
  // A lone "-" is refused here too, while an empty string goes on as a file name.
  if (!premier.empty() && premier.front() == '-') return ArgumentInconnu{premier};

  OptionsFichier options{.fichier = premier};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Points at the field that the next argument fills; a repeated option overwrites the earlier
    // value, so the last one wins.
    std::optional<std::string>* valeur = nullptr;
    const char* nom_long = nullptr;
    if (argument == "-m" || argument == "--model") {
      valeur = &options.modele;
      nom_long = "--model";
    } else if (argument == "-l" || argument == "--language") {
      valeur = &options.langue;
      nom_long = "--language";
    } else if (argument == "-o" || argument == "--output") {
      valeur = &options.sortie;
      nom_long = "--output";
    } else if (argument == "-q" || argument == "--quiet") {
      options.silencieux = true;
      continue;
    } else {
      return ArgumentInconnu{argument};
    }
    // For `a.wav -m`, i is 1 and the size 2, so the result is "--model (missing value)". A value
    // is taken as it stands, even with a leading dash: `-o -q` names a file "-q".
    if (i + 1 == arguments.size()) return ArgumentInconnu{fmt::format("{} (missing value)", nom_long)};
    *valeur = arguments[++i];
  }
  return TranscriptionFichier{std::move(options)};
}

int lancer_interface(bool fenetre_visible) {
  const auto echec = [](std::string_view cause) {
    ligne_diagnostic(fmt::format("zelto: l'interface n'a pas pu demarrer : {}", cause));
    return 101;
  };
  const auto executable = executable_courant();
  if (!executable) return echec(executable.error());
  const auto chemin = (executable->parent_path() / ZELTO_MODULE_INTERFACE).lexically_normal();
  // RTLD_NOW resolves the module's undefined functions here, so a missing one becomes a message
  // instead of ending the process at its first call.
  void* module = ::dlopen(chemin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return echec(::dlerror());
  using Entree = int (*)(bool);
  auto entree = reinterpret_cast<Entree>(::dlsym(module, "zelto_lancer_interface"));
  if (entree == nullptr) return echec(::dlerror());
  return entree(fenetre_visible);
}

int programme_principal(int argc, char** argv, int (*lanceur)(bool fenetre_visible)) {
  // Every argument, the program path included, must be UTF-8: they are shown
  // back to the user and compared as text.
  for (int i = 0; i < argc; ++i) {
    if (!utf8_valide(argv[i])) {
      std::fprintf(stderr, "zelto: argument %d is not valid UTF-8: %s\n", i, utf8_remplacer_invalides(argv[i]).c_str());
      return 2;
    }
  }
  // With argc at 0 there is no program path to skip; the range is then empty and gives the normal
  // interface.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ModeLancement mode = analyser_arguments(arguments);

  // Status 1 when the text cannot be written, as for a transcription's.
  auto afficher = [](std::string_view texte) {
    const auto ecrit = ecrire_sortie_standard(texte);
    if (ecrit) return 0;
    std::fputs(fmt::format("Could not write standard output: {}\n", ecrit.error()).c_str(), stderr);
    return 1;
  };
  // Version and help return before reprendre_anciens_dossiers is called; the other modes, an
  // unknown argument included, go through it.
  if (std::holds_alternative<AfficherVersion>(mode)) return afficher(fmt::format("{}\n", VERSION));
  if (std::holds_alternative<AfficherAide>(mode)) return afficher(texte_aide());

  reprendre_anciens_dossiers();

  if (const auto* inconnu = std::get_if<ArgumentInconnu>(&mode)) {
    std::fputs(fmt::format("Unknown argument: {}\nTry `zelto --help`.\n", inconnu->texte).c_str(), stderr);
    return 2;
  }
  if (const auto* fichier = std::get_if<TranscriptionFichier>(&mode)) return transcrire_fichier(fichier->options);
  // The two interface modes are all that is left, so one bool tells them apart: true shows the
  // window.
  return lanceur(std::holds_alternative<InterfaceNormale>(mode));
}

}  // namespace zelto
