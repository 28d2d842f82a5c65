#pragma once
// What every benchmark program shares: the two sides of a comparison measured
// round by round in the same run (the order swapped every round), each
// measure in a process of its own where the program does the work once, and
// the medians and spread of what was measured.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plateforme/processus.hpp"

namespace zelto::banc {

using Valeurs = std::map<std::string, double>;

// Runs a command to its end; its standard output read as "key=value" lines,
// and "processus_s" added: the time from its start to its end, seen from here.
// With `sortie_attendue`, any other standard output is a failure.
inline Valeurs lancer(const std::filesystem::path& programme, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& sortie_attendue = std::nullopt) {
  const CommandeProcessus commande{programme, arguments, environnement_courant()};
  const auto debut = std::chrono::steady_clock::now();
  const auto fin = executer_processus(commande);
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  if (!fin) throw std::runtime_error(programme.string() + ": " + fin.error());
  if (!fin->succes())
    throw std::runtime_error(fmt::format("{} failed ({}): {}", programme.string(), fin->code, fin->erreur));
  if (sortie_attendue && fin->sortie != *sortie_attendue)
    throw std::runtime_error(fmt::format("{} printed \"{}\"", programme.string(), fin->sortie));
  Valeurs valeurs;
  std::size_t position = 0;
  while (position < fin->sortie.size()) {
    auto fin_ligne = fin->sortie.find('\n', position);
    if (fin_ligne == std::string::npos) fin_ligne = fin->sortie.size();
    const std::string ligne = fin->sortie.substr(position, fin_ligne - position);
    if (const auto egal = ligne.find('='); egal != std::string::npos)
      valeurs[ligne.substr(0, egal)] = std::strtod(ligne.c_str() + egal + 1, nullptr);
    position = fin_ligne + 1;
  }
  valeurs["processus_s"] = duree;
  return valeurs;
}

// This benchmark program again, in a fresh process (its "--enfant" mode).
inline Valeurs enfant(const std::vector<std::string>& arguments) {
  std::vector<std::string> tous{"--enfant"};
  tous.insert(tous.end(), arguments.begin(), arguments.end());
  return lancer(std::filesystem::read_symlink("/proc/self/exe"), tous);
}

inline void publier(const char* cle, double valeur) { std::printf("%s=%.9g\n", cle, valeur); }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when absent.
inline long memoire_kio(const std::string& champ) {
  std::ifstream statut("/proc/self/status");
  std::string ligne;
  while (std::getline(statut, ligne))
    if (ligne.rfind(champ + ":", 0) == 0) return std::stol(ligne.substr(champ.size() + 1));
  return -1;
}

// Sets the peak resident memory back to the current resident memory, so that
// what was needed to prepare a measure does not count in it.
inline void remettre_pic() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, "5", 1) != 1) throw std::runtime_error("cannot reset the peak resident memory");
  ::close(fd);
}

// Keeps the compiler from dropping a computation whose result is unused.
template <class T>
inline void garder(T const& valeur) {
  asm volatile("" : : "r,m"(valeur) : "memory");
}

struct Resume {
  double mediane = 0, minimum = 0, maximum = 0, q1 = 0, q3 = 0;
};

inline Resume resumer(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const auto quantile = [&](double q) {
    const double position = q * static_cast<double>(v.size() - 1);
    const auto bas = static_cast<std::size_t>(position);
    const std::size_t haut = std::min(bas + 1, v.size() - 1);
    return v[bas] + (v[haut] - v[bas]) * (position - static_cast<double>(bas));
  };
  return {quantile(0.5), v.front(), v.back(), quantile(0.25), quantile(0.75)};
}

// "median (quartiles q1–q3, range min–max)", each value times `echelle`.
inline std::string decrire(const std::vector<double>& v, double echelle = 1, int decimales = 2) {
  const Resume r = resumer(v);
  return fmt::format("{:.{}f} (quartiles {:.{}f}–{:.{}f}, range {:.{}f}–{:.{}f})", r.mediane * echelle, decimales,
                     r.q1 * echelle, decimales, r.q3 * echelle, decimales, r.minimum * echelle, decimales,
                     r.maximum * echelle, decimales);
}

// Paired ratios, round by round.
inline std::vector<double> rapports(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// `tours` rounds; in each, every side runs once, the order turning by one
// place every round so that no side always comes first.
inline void alterner(int tours, const std::vector<std::function<void()>>& cotes) {
  for (int t = 0; t < tours; ++t)
    for (std::size_t k = 0; k < cotes.size(); ++k) cotes[(k + static_cast<std::size_t>(t)) % cotes.size()]();
}

// "--tours N" among the arguments, else `defaut`.
inline int tours(int argc, char** argv, int defaut) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--tours") return std::max(1, std::atoi(argv[i + 1]));
  return defaut;
}

}  // namespace zelto::banc
