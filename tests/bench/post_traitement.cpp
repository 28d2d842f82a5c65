// Goal: substitutions with ten rules, capitalisation and typography on a
// 10,000-character text in under 2 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "commun/unicode.hpp"
#include "texte/post_traitement.hpp"

namespace {

using namespace zelto;

// Dictated French: accents, guillemets, high punctuation, words the rules hit.
std::string texte_dicte(std::size_t caracteres) {
  const std::string phrases[] = {
      "euh bonjour virgule je voudrais réserver une table pour deux personnes à paris point ",
      "il m'a dit « ça marche » puis il est parti à 10:30 point d'exclamation ! ",
      "Est-ce que tu as vu le message de Dr Martin ? Il parle de l'API et du SNCF ; ",
      "ÉTÉ comme hiver, la réunion a lieu à Strasbourg : salle B, deuxième étage. ",
      "nouvelle ligne on se retrouve demain matin, d'accord ? « Oui » répond-elle. ",
  };
  std::string texte;
  std::size_t n = 0;
  for (std::size_t k = 0; n < caracteres; ++k) {
    const std::string& phrase = phrases[k % std::size(phrases)];
    for (std::size_t i = 0; i < phrase.size() && n < caracteres; ++n) {
      const std::size_t debut = i;
      lire_caractere(phrase, i);
      texte.append(phrase, debut, i - debut);
    }
  }
  return texte;
}

Reglages reglages_dix_regles() {
  Reglages r;
  r.substitutions = {
      {"virgule", ",", false},
      {"point d'exclamation", "!", false},
      {"point", ".", false},
      {"nouvelle ligne", "\n", false},
      {"euh ", "", false},
      {"paris", "Paris", false},
      {"api", "API", false},
      {"Dr Martin", "docteur Martin", true},
      {"SNCF", "S.N.C.F.", true},
      {"strasbourg", "Strasbourg", false},
  };
  r.auto_capitalize = true;
  r.french_typography = true;
  return r;
}

void BM_PostTraitement(benchmark::State& state) {
  const std::string texte = texte_dicte(static_cast<std::size_t>(state.range(0)));
  const Reglages reglages = reglages_dix_regles();
  for (auto _ : state) benchmark::DoNotOptimize(post_traiter(texte, reglages));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostTraitement)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same three steps through the public one-step functions, as separate calls.
void BM_EtapesSeparees(benchmark::State& state) {
  const std::string texte = texte_dicte(static_cast<std::size_t>(state.range(0)));
  const Reglages reglages = reglages_dix_regles();
  for (auto _ : state) {
    auto t = appliquer_substitutions(texte, reglages.substitutions);
    t = majuscule_initiale(t);
    benchmark::DoNotOptimize(typographie_francaise(t));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EtapesSeparees)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
