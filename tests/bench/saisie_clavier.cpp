// Typing throughput into a real GTK entry under a private Xvfb: the keyboard
// simulator against `xdotool type --delay 0` of the same text, round by round
// in the same run (the order turning every round), for a French and an ASCII
// text, first on the idle machine, then with `stress-ng --cpu $(nproc)`
// (started here) keeping every core busy. Goal: on the idle machine,
// characters per second at least those of xdotool; idle or loaded, the text
// intact every time (under load it may come slower, never wrong).
//
// A measure runs from the first key to the text's arrival in the entry
// (Enter makes the entry print it), the simulator's creation and release
// included: the job makes one per dictation, and its release waits until the
// entry has read the keys before it gives the spare keycodes back. A line
// that never came counts as a text lost. "envoi" times the simulator
// alone (creation and typing call, without waiting for the target), to show
// its own cost; the entry is the bottleneck of both sides.
// Usage: bench_saisie_clavier [--tours N] (default 9).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "banc.hpp"
#include "commun/unicode.hpp"
#include "plateforme/gtk/clavier.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

// A dictation as it leaves the post-processing: French typography, accents,
// guillemets and no-break spaces (outside a US keymap).
const std::string FRANCAIS =
    "Bonjour à tous\u00a0! Je vous écris depuis la réunion de ce matin, où l\u2019on a parlé du budget de "
    "l\u2019année prochaine. Le directeur a dit\u00a0: «\u00a0Nous ferons mieux, mais ça dépendra des "
    "résultats du trimestre.\u00a0» Ensuite, Hélène a présenté le prototype\u00a0; il fonctionne déjà très "
    "bien, même si l\u2019écran reste un peu lent à l\u2019ouverture. Êtes-vous disponibles jeudi\u00a0? "
    "Nous pourrions en reparler à 14\u00a0h, après le déjeuner. Merci d\u2019avance, et à bientôt\u2026";

const std::string ASCII =
    "The quick brown fox jumps over the lazy dog; then it runs back, 42 times, shouting: \"Hello, World!\" "
    "A journey of a thousand miles begins with a single step. (Mind the gap), [and the brackets] {too}. "
    "Pack my box with five dozen liquor jugs - how vexingly quick daft zebras jump! 1234567890 + = / ?";

struct Mesures {
  std::vector<double> secondes;
  int intacts = 0;
};

constexpr auto DELAI_LIGNE = 60s;

// The next line is the text or a text lost; when none came, the entry is
// emptied for the next measure.
bool intact(CibleSaisie& cible, const std::string& texte) {
  const auto ligne = cible.ligne_suivante(DELAI_LIGNE);
  if (!ligne) {
    if (auto clavier = zelto::Clavier::creer()) (void)clavier->taper("\n");
    (void)cible.ligne_suivante(DELAI_LIGNE);
  }
  return ligne == texte;
}

double depuis(std::chrono::steady_clock::time_point debut) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

void simulateur(CibleSaisie& cible, const std::string& texte, Mesures& m) {
  const auto debut = std::chrono::steady_clock::now();
  {
    auto clavier = Clavier::creer();
    if (!clavier || !clavier->taper(texte + "\n")) throw std::runtime_error("typing failed");
    m.intacts += intact(cible, texte);
  }
  m.secondes.push_back(depuis(debut));
}

void envoi(CibleSaisie& cible, const std::string& texte, Mesures& m) {
  std::optional<Clavier> clavier;
  const auto debut = std::chrono::steady_clock::now();
  auto cree = Clavier::creer();
  if (!cree || !cree->taper(texte + "\n")) throw std::runtime_error("typing failed");
  m.secondes.push_back(depuis(debut));
  clavier.emplace(std::move(*cree));
  m.intacts += intact(cible, texte);
}

void xdotool(CibleSaisie& cible, const std::string& texte, Mesures& m) {
  const auto debut = std::chrono::steady_clock::now();
  // xdotool types "\n" as Linefeed, which a GTK entry ignores: Enter apart.
  const auto tape = executer({"xdotool", "type", "--delay", "0", "--", texte});
  const auto entree = executer({"xdotool", "key", "Return"});
  if (tape.statut != 0 || entree.statut != 0) throw std::runtime_error("xdotool failed");
  m.intacts += intact(cible, texte);
  m.secondes.push_back(depuis(debut));
}

std::vector<double> par_seconde(const std::string& texte, const std::vector<double>& secondes) {
  std::vector<double> v;
  for (const double s : secondes) v.push_back(static_cast<double>(nombre_caracteres(texte)) / s);
  return v;
}

}  // namespace
}  // namespace zelto::test

namespace {

void comparer(zelto::test::CibleSaisie& cible, int tours) {
  using namespace zelto::test;
  for (const auto& [nom, texte] : {std::pair{"French", &FRANCAIS}, std::pair{"ASCII", &ASCII}}) {
    Mesures nous, eux, seul;
    zelto::banc::alterner(tours, {[&] { simulateur(cible, *texte, nous); }, [&] { xdotool(cible, *texte, eux); },
                                  [&] { envoi(cible, *texte, seul); }});
    const auto cps_nous = par_seconde(*texte, nous.secondes), cps_eux = par_seconde(*texte, eux.secondes);
    std::printf("\n%s text, %zu characters; characters per second: median (quartiles, range)\n", nom,
                zelto::nombre_caracteres(*texte));
    std::printf("  simulator  %s  intact %d/%d\n", zelto::banc::decrire(cps_nous, 1, 0).c_str(), nous.intacts, tours);
    std::printf("  xdotool    %s  intact %d/%d\n", zelto::banc::decrire(cps_eux, 1, 0).c_str(), eux.intacts, tours);
    std::printf("  ratio      %s  (paired per round; goal >= 1 on the idle machine)\n",
                zelto::banc::decrire(zelto::banc::rapports(cps_nous, cps_eux)).c_str());
    std::printf("  envoi      %s ms for the simulator alone; intact %d/%d\n",
                zelto::banc::decrire(seul.secondes, 1e3).c_str(), seul.intacts, tours);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelto::test;
  const int tours = zelto::banc::tours(argc, argv, 9);
  SessionBureau::partagee();
  CibleSaisie cible;
  std::printf("typing into a GTK entry, %d interleaved rounds\n", tours);
  std::printf("\n== idle machine\n");
  comparer(cible, tours);
  {
    const std::string coeurs = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN));
    ProcessusFils stress({"stress-ng", "--quiet", "--cpu", coeurs});
    std::printf("\n== under stress-ng --cpu %s\n", coeurs.c_str());
    comparer(cible, tours);
  }
  return 0;
}
