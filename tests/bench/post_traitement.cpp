// Goals: the post-processing of a 10,000-character dictation (substitutions,
// capitalisation, typography: post_traiter) under 2 ms with ten rules and
// under 10 ms with 500 rules, with the allocator's default settings.
//
// The job post-processes once per dictation: each round runs each case in a
// fresh process that times its first call (cold heap), then 20 more calls in
// a row, whose median is its warm time (a heap that grows and shrinks back
// between dictations). The cases alternate round by round. No program does
// this work to compare with: the goals are absolute.
// Usage: bench_post_traitement [--tours N] (default 15).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "banc.hpp"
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

// The ten rules of a typical user; beyond ten, a vocabulary in which one rule
// in twelve hits words of the text and the others hit nothing.
Reglages reglages(std::size_t regles) {
  Reglages r;
  r.substitutions = {
      {"virgule", ",", false},    {"point d'exclamation", "!", false},
      {"point", ".", false},      {"nouvelle ligne", "\n", false},
      {"euh ", "", false},        {"paris", "Paris", false},
      {"api", "API", false},      {"Dr Martin", "docteur Martin", true},
      {"SNCF", "S.N.C.F.", true}, {"strasbourg", "Strasbourg", false},
  };
  const char* const mots[] = {"bonjour",  "table",  "personnes", "message", "martin", "réunion", "salle",
                              "étage",    "demain", "matin",     "accord",  "répond", "parti",   "marche",
                              "voudrais", "deux",   "lieu",      "hiver",   "comme",  "retrouve"};
  for (std::size_t k = 0; r.substitutions.size() < regles; ++k) {
    if (k % 12 == 0) {
      std::string mot = mots[(k / 12) % std::size(mots)];
      std::string vers = mot;
      vers[0] = static_cast<char>(vers[0] - 32 * (vers[0] >= 'a' && vers[0] <= 'z'));
      r.substitutions.push_back({mot, vers, false});
    } else {
      r.substitutions.push_back({"terme" + std::to_string(k), "Terme " + std::to_string(k), k % 3 == 0});
    }
  }
  r.substitutions.resize(regles);
  r.auto_capitalize = true;
  r.french_typography = true;
  return r;
}

double une_fois(const std::string& texte, const Reglages& r) {
  const auto debut = std::chrono::steady_clock::now();
  auto resultat = post_traiter(texte, r);
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  banc::garder(resultat);
  return duree;
}

int enfant(std::size_t regles) {
  const std::string texte = texte_dicte(10000);
  const Reglages r = reglages(regles);
  banc::publier("premier_s", une_fois(texte, r));
  std::vector<double> suivants;
  for (int i = 0; i < 20; ++i) suivants.push_back(une_fois(texte, r));
  banc::publier("suivants_s", banc::resumer(suivants).mediane);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--enfant") return enfant(std::strtoul(argv[2], nullptr, 10));

  const int tours = banc::tours(argc, argv, 15);
  std::printf("post_traiter on 10,000 characters, %d interleaved rounds, one process per case and round\n", tours);
  struct Cas {
    std::size_t regles;
    double but_ms;
    std::vector<double> premier, suivants;
  };
  std::vector<Cas> cas{{10, 2, {}, {}}, {500, 10, {}, {}}};
  std::vector<std::function<void()>> cotes;
  for (auto& c : cas)
    cotes.push_back([&c] {
      const auto v = banc::enfant({std::to_string(c.regles)});
      c.premier.push_back(v.at("premier_s"));
      c.suivants.push_back(v.at("suivants_s"));
    });
  banc::alterner(tours, cotes);
  for (const auto& c : cas) {
    std::printf("\n%zu rules (goal < %.0f ms)\n", c.regles, c.but_ms);
    std::printf("  first call of a process  %s ms\n", banc::decrire(c.premier, 1e3, 3).c_str());
    std::printf("  later calls (median of 20 per process)  %s ms\n", banc::decrire(c.suivants, 1e3, 3).c_str());
  }
  return 0;
}
