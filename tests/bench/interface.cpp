// Goals of the desktop interface:
// - the command line stays light: `zelto -V` at most 2.5 times `/bin/true`,
//   paired round by round;
// - start to page ready (the page's first bridge call arrives) at most 1.3
//   times a bare WebKitGTK window (tests/bench/fenetre_nue) that loads the
//   same assets through the same scheme, and under one second;
// - idle: the main process uses no CPU over 10 s with the window shown, then
//   hidden, and its resident memory stays within 1.2 times the bare window's.
//
// The application side is zelto-pilotable --pret: the same application as
// zelto, linked without the module (so the desktop libraries load at exec
// rather than at dlopen), which writes "pret" at the page's first call. Both
// run on one private Xvfb and session bus, one fresh process per round, the
// order turning every round.
// Usage: bench_interface [--tours N] (default 41 for -V; N/4, at least 5, for the window)
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "banc.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"

namespace {

using namespace zelto;
using namespace std::chrono_literals;

// utime + stime of a process, in seconds.
double temps_processeur(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream champs(texte.substr(texte.rfind(')') + 2));  // after "pid (comm) "
  std::vector<std::string> v{std::istream_iterator<std::string>(champs), {}};
  // Fields 14 and 15 of the whole line are the 12th and 13th after the name.
  return (std::stod(v.at(11)) + std::stod(v.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kio(pid_t pid) {
  std::ifstream statut("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(statut, ligne))
    if (ligne.rfind("VmRSS:", 0) == 0) return std::stol(ligne.substr(6));
  return -1;
}

struct Mesure {
  double pret_s = 0;
  std::optional<double> cpu_montree_s, cpu_cachee_s;
  std::optional<double> rss_kio;
};

// One start of `programme`: the time to "pret"; with `repos`, then the CPU
// time over 10 s shown and 10 s hidden, and the resident memory.
Mesure demarrer(const std::vector<std::string>& commande, bool repos) {
  Mesure m;
  const auto debut = std::chrono::steady_clock::now();
  test::ProcessusFils processus(commande, "/dev/null");
  const auto ligne = processus.lire_ligne(60s);
  if (ligne != "pret") throw std::runtime_error(commande.front() + " never made its first call");
  m.pret_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  if (!repos) return m;
  // The page settles (fonts, entry motion), then is left alone.
  std::this_thread::sleep_for(2s);
  double avant = temps_processeur(processus.pid());
  std::this_thread::sleep_for(10s);
  m.cpu_montree_s = temps_processeur(processus.pid()) - avant;
  m.rss_kio = static_cast<double>(rss_kio(processus.pid()));
  const auto fenetres = test::executer(
      {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(processus.pid()), "--name", "."});
  std::istringstream ids(fenetres.sortie);
  for (std::string id; ids >> id;) test::executer({"xdotool", "windowunmap", "--sync", id});
  std::this_thread::sleep_for(2s);
  avant = temps_processeur(processus.pid());
  std::this_thread::sleep_for(10s);
  m.cpu_cachee_s = temps_processeur(processus.pid()) - avant;
  return m;
}

std::vector<double> valeurs(const std::vector<Mesure>& mesures, auto champ) {
  std::vector<double> v;
  for (const auto& m : mesures)
    if (const std::optional<double> x = champ(m)) v.push_back(*x);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const int tours = banc::tours(argc, argv, 41);

  std::printf("zelto -V against /bin/true, %d interleaved rounds\n", tours);
  std::vector<double> vrai, version;
  banc::alterner(tours, {[&] { vrai.push_back(banc::lancer("/bin/true", {}, "").at("processus_s")); },
                         [&] {
                           version.push_back(
                               banc::lancer(test::binaire_zelto(), {"-V"}, std::string(ZELTO_VERSION) + "\n")
                                   .at("processus_s"));
                         }});
  std::printf("  /bin/true            %s ms\n", banc::decrire(vrai, 1e3).c_str());
  std::printf("  zelto -V             %s ms\n", banc::decrire(version, 1e3).c_str());
  std::printf("  ratio                %s   (paired per round; goal <= 2.5)\n",
              banc::decrire(banc::rapports(version, vrai)).c_str());

  const int tours_fenetre = std::max(5, tours / 4);
  test::SessionBureau session;
  test::DossierTemporaire maison;
  test::VariableTemporaire home("HOME", maison.chemin().string());
  test::VariableTemporaire config("XDG_CONFIG_HOME", (maison / "config").string());
  test::VariableTemporaire donnees("XDG_DATA_HOME", (maison / "donnees").string());
  std::printf("\nstart to page ready, %d interleaved rounds (the idle measure in the first three)\n", tours_fenetre);
  std::vector<Mesure> zelto, nue;
  int tour = 0;
  banc::alterner(tours_fenetre, {[&] { zelto.push_back(demarrer({ZELTO_PILOTABLE, "--pret"}, tour < 6)), ++tour; },
                                 [&] { nue.push_back(demarrer({FENETRE_NUE}, tour < 6)), ++tour; }});
  const auto pret = [](const Mesure& m) { return std::optional(m.pret_s); };
  std::printf("  bare window          %s ms\n", banc::decrire(valeurs(nue, pret), 1e3).c_str());
  std::printf("  zelto                %s ms   (goal < 1000 ms)\n", banc::decrire(valeurs(zelto, pret), 1e3).c_str());
  std::printf("  ratio                %s   (paired per round; goal <= 1.3)\n",
              banc::decrire(banc::rapports(valeurs(zelto, pret), valeurs(nue, pret))).c_str());

  std::printf("\nidle main process over 10 s, CPU ms (goal 0) and resident memory\n");
  const auto montree = [](const Mesure& m) { return m.cpu_montree_s; };
  const auto cachee = [](const Mesure& m) { return m.cpu_cachee_s; };
  const auto rss = [](const Mesure& m) { return m.rss_kio; };
  std::printf("  bare window shown    %s ms\n", banc::decrire(valeurs(nue, montree), 1e3, 0).c_str());
  std::printf("  bare window hidden   %s ms\n", banc::decrire(valeurs(nue, cachee), 1e3, 0).c_str());
  std::printf("  zelto shown          %s ms\n", banc::decrire(valeurs(zelto, montree), 1e3, 0).c_str());
  std::printf("  zelto hidden         %s ms\n", banc::decrire(valeurs(zelto, cachee), 1e3, 0).c_str());
  std::printf("  RSS bare window      %s MiB\n", banc::decrire(valeurs(nue, rss), 1.0 / 1024, 1).c_str());
  std::printf("  RSS zelto            %s MiB\n", banc::decrire(valeurs(zelto, rss), 1.0 / 1024, 1).c_str());
  std::printf("  RSS ratio            %s   (paired; goal <= 1.2)\n",
              banc::decrire(banc::rapports(valeurs(zelto, rss), valeurs(nue, rss))).c_str());
  return 0;
}
