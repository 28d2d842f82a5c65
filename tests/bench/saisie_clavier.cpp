// Typing throughput into a real GTK entry under a private Xvfb: the keyboard
// simulator against `xdotool type --delay 0` of the same text, in the same run.
// Goal: characters per second at least those of xdotool, with the text intact.
// An iteration runs from the first key to the text's arrival in the entry
// (Enter makes the entry print it), simulator creation and release included.
// Counter "intact": share of iterations whose text arrived exactly. The entry
// is the bottleneck of both; `envoi` times the simulator alone (creation and
// typing call, without waiting for the target), to show its own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commun/unicode.hpp"
#include "plateforme/clavier.hpp"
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

CibleSaisie& cible() {
  SessionBureau::partagee();
  static CibleSaisie c;
  return c;
}

void compter(benchmark::State& etat, const std::string& texte, int intacts) {
  etat.SetItemsProcessed(static_cast<int64_t>(etat.iterations() * nombre_caracteres(texte)));
  etat.counters["intact"] = static_cast<double>(intacts) / static_cast<double>(etat.iterations());
}

void simulateur(benchmark::State& etat, const std::string* texte) {
  auto& c = cible();
  int intacts = 0;
  for (auto _ : etat) {
    const auto debut = std::chrono::steady_clock::now();
    {
      auto clavier = Clavier::creer();
      if (!clavier || !clavier->taper(*texte + "\n")) {
        etat.SkipWithError("typing failed");
        break;
      }
      const auto ligne = c.ligne_suivante(60s);
      intacts += ligne == *texte;
    }
    etat.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  }
  compter(etat, *texte, intacts);
}

void envoi(benchmark::State& etat, const std::string* texte) {
  auto& c = cible();
  int intacts = 0;
  for (auto _ : etat) {
    std::optional<Clavier> clavier;
    const auto debut = std::chrono::steady_clock::now();
    auto cree = Clavier::creer();
    if (!cree || !cree->taper(*texte + "\n")) {
      etat.SkipWithError("typing failed");
      break;
    }
    etat.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
    clavier.emplace(std::move(*cree));
    intacts += c.ligne_suivante(60s) == *texte;
  }
  compter(etat, *texte, intacts);
}

void xdotool(benchmark::State& etat, const std::string* texte) {
  auto& c = cible();
  int intacts = 0;
  for (auto _ : etat) {
    const auto debut = std::chrono::steady_clock::now();
    // xdotool types "\n" as Linefeed, which a GTK entry ignores: Enter apart.
    const auto tape = executer({"xdotool", "type", "--delay", "0", "--", *texte});
    const auto entree = executer({"xdotool", "key", "Return"});
    if (tape.statut != 0 || entree.statut != 0) {
      etat.SkipWithError("xdotool failed");
      break;
    }
    const auto ligne = c.ligne_suivante(60s);
    intacts += ligne == *texte;
    etat.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  }
  compter(etat, *texte, intacts);
}

BENCHMARK_CAPTURE(simulateur, francais, &FRANCAIS)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(xdotool, francais, &FRANCAIS)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(envoi, francais, &FRANCAIS)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(simulateur, ascii, &ASCII)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(xdotool, ascii, &ASCII)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace zelto::test

BENCHMARK_MAIN();
