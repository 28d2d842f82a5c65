// Goals of the desktop interface:
// - the command line stays light: `zelto -V` at most 2.5 times `/bin/true`,
//   paired round by round;
// - start to page ready: from exec to the answer of the last of the page's
//   start-up calls, the real `zelto` (its interface module opened as in use,
//   an engine installed, whose probe runs at each etat_moteurs, and 100
//   dictations in the history) at most 1.2 times a bare WebKitGTK window
//   showing a trivial page through the same scheme and policy
//   (tests/bench/fenetre_nue --page-simple) to its one call answered, and
//   under one second; zelto's window draws in software, so the bare window
//   is measured both with WebKit's default (GPU compositing) and drawing in
//   software too (--logiciel), and the goal is held against the faster;
// - idle: the main process uses no CPU over 10 s with the window shown, then
//   hidden, and its resident memory stays within 1.2 times the bare window's
//   showing the same page.
//
// The bridge is watched from outside: every program is started with
// tests/bench/sonde_pont preloaded, which writes a line with the monotonic
// time for each call the program receives and each answer it gives. The
// product carries nothing for it, so what is measured is what is shipped.
// The start-up is over when each of its twelve calls has been answered; its
// first six must arrive in the page's order, or the round fails.
// Also reported: zelto-pilotable (the same application linked whole, as the
// tests drive it), and the bare window showing zelto's own page to its first
// call: the earliest that page's script can call at all.
// Every side runs on one private Xvfb and session bus, one fresh process per
// round, the order turning every round; the machine's load over the run is
// reported with the figures.
// With --avant DIR, the zelto of another build (DIR holding zelto and its
// interface module) runs as one more side of every round, for a before and
// after paired round by round.
// Usage: bench_interface [--tours N] [--avant DIR]
//        (default 41 rounds for -V; N/4, at least 10, for the window)
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "banc.hpp"
#include "maison_pleine.hpp"
#include "modeles/catalogue.hpp"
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

// The page's start-up calls, as the probe names them, with how many of each.
const std::map<std::string, int> APPELS_DEMARRAGE = {
    {"etat_plateforme", 1}, {"demarrage_automatique", 1}, {"shell:event|listen", 3}, {"microphones", 1},
    {"etat_moteurs", 1},    {"etat_modeles", 1},          {"lire_reglages", 1},      {"reglages_par_defaut", 1},
    {"chemin_reglages", 1}, {"etat_historique", 1}};
// The first six, in the order the page sends them.
const std::vector<std::string> PREMIERS_APPELS = {"etat_plateforme", "demarrage_automatique", "shell:event|listen",
                                                  "microphones",     "etat_moteurs",          "etat_modeles"};

enum class Fin { PremierAppel, PremiereReponse, Demarrage };

struct Mesure {
  double premier_appel_s = 0;
  double fin_s = 0;
  std::optional<double> cpu_montree_s, cpu_cachee_s;
  std::optional<double> rss_kio;
};

double secondes_depuis(std::chrono::steady_clock::time_point debut, long long ns) {
  // steady_clock is the monotonic clock the probe reads.
  return static_cast<double>(ns -
                             std::chrono::duration_cast<std::chrono::nanoseconds>(debut.time_since_epoch()).count()) /
         1e9;
}

// One start of `commande` with the probe: the times from exec to its first
// call and to `fin`; with `repos`, then the CPU time over 10 s shown and 10 s
// hidden, and the resident memory.
Mesure demarrer(const std::vector<std::string>& commande, Fin fin, bool repos) {
  Mesure m;
  const auto debut = std::chrono::steady_clock::now();
  std::optional<test::ProcessusFils> lance;
  {
    test::VariableTemporaire sonde("LD_PRELOAD", SONDE_PONT);
    lance.emplace(commande, "/dev/null");
  }
  test::ProcessusFils& processus = *lance;
  std::map<std::string, int> en_attente = APPELS_DEMARRAGE;
  std::vector<std::string> arrives;
  for (bool fini = false; !fini;) {
    const auto ligne = processus.lire_ligne(60s);
    if (!ligne) throw std::runtime_error(commande.front() + ": the start-up never ended");
    std::istringstream champs(*ligne);
    std::string genre, nom;
    long long ns = 0;
    if (!(champs >> genre >> ns) || (genre != "appel" && genre != "reponse")) continue;
    std::getline(champs >> std::ws, nom);
    const double t = secondes_depuis(debut, ns);
    if (genre == "appel") {
      if (arrives.empty()) m.premier_appel_s = t;
      arrives.push_back(nom);
      if (fin == Fin::PremierAppel) m.fin_s = t, fini = true;
      continue;
    }
    if (fin == Fin::PremiereReponse) {
      m.fin_s = t, fini = true;
    } else if (fin == Fin::Demarrage) {
      if (auto reste = en_attente.find(nom); reste != en_attente.end() && --reste->second == 0) en_attente.erase(reste);
      if (en_attente.empty()) m.fin_s = t, fini = true;
    }
  }
  if (fin == Fin::Demarrage && !std::equal(PREMIERS_APPELS.begin(), PREMIERS_APPELS.end(), arrives.begin()))
    throw std::runtime_error(commande.front() + ": the start-up's first calls came in another order");
  if (!repos) return m;
  // The page settles (fonts, entry motion), then is left alone.
  std::this_thread::sleep_for(2s);
  double avant = temps_processeur(processus.pid());
  std::this_thread::sleep_for(10s);
  m.cpu_montree_s = temps_processeur(processus.pid()) - avant;
  m.rss_kio = static_cast<double>(rss_kio(processus.pid()));
  const auto fenetres =
      test::executer({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(processus.pid()), "--name", "."});
  std::istringstream ids(fenetres.sortie);
  for (std::string id; ids >> id;) test::executer({"xdotool", "windowunmap", "--sync", id});
  std::this_thread::sleep_for(2s);
  avant = temps_processeur(processus.pid());
  std::this_thread::sleep_for(10s);
  m.cpu_cachee_s = temps_processeur(processus.pid()) - avant;
  return m;
}

// The machine's one-minute load average, and its busy CPU time so far (all
// cores, in clock ticks) with the total.
double charge_une_minute() {
  std::ifstream f("/proc/loadavg");
  double charge = 0;
  f >> charge;
  return charge;
}

std::pair<double, double> temps_machine() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  f >> cpu;
  double total = 0, repos = 0, v = 0;
  for (int i = 0; i < 8 && f >> v; ++i) {
    total += v;
    if (i == 3 || i == 4) repos += v;  // idle, iowait
  }
  return {total - repos, total};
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
  banc::alterner(
      tours, {[&] { vrai.push_back(banc::lancer("/bin/true", {}, "").at("processus_s")); },
              [&] {
                version.push_back(
                    banc::lancer(test::binaire_zelto(), {"-V"}, std::string(ZELTO_VERSION) + "\n").at("processus_s"));
              }});
  std::printf("  /bin/true            %s ms\n", banc::decrire(vrai, 1e3).c_str());
  std::printf("  zelto -V             %s ms\n", banc::decrire(version, 1e3).c_str());
  std::printf("  ratio                %s   (paired per round; goal <= 2.5)\n",
              banc::decrire(banc::rapports(version, vrai)).c_str());

  const int tours_fenetre = std::max(10, tours / 4);
  test::SessionBureau session;
  test::DossierTemporaire maison;
  test::VariableTemporaire home("HOME", maison.chemin().string());
  test::VariableTemporaire config("XDG_CONFIG_HOME", (maison / "config").string());
  test::VariableTemporaire donnees("XDG_DATA_HOME", (maison / "donnees").string());
  banc::preparer_maison_pleine(maison.chemin());
  std::printf("\nstart to page ready, %d interleaved rounds (the idle measure in the first three)\n", tours_fenetre);
  std::vector<Mesure> zelto, pilotable, simple, logiciel, nue, avant;
  std::optional<std::string> binaire_avant;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--avant") binaire_avant = (std::filesystem::path(argv[i + 1]) / "zelto").string();
  std::vector<double> charges;
  const auto machine_avant = temps_machine();
  int tour = 0;
  // The idle measure in the first three rounds.
  const int premiers = 3 * (binaire_avant ? 6 : 5);
  std::vector<std::function<void()>> cotes = {
      [&] { zelto.push_back(demarrer({test::binaire_zelto()}, Fin::Demarrage, tour < premiers)); },
      [&] { pilotable.push_back(demarrer({ZELTO_PILOTABLE}, Fin::Demarrage, false)); },
      [&] {
        simple.push_back(demarrer({FENETRE_NUE, "--page-simple"}, Fin::PremiereReponse, false));
      },
      [&] {
        logiciel.push_back(demarrer({FENETRE_NUE, "--page-simple", "--logiciel"}, Fin::PremiereReponse, false));
      },
      [&] { nue.push_back(demarrer({FENETRE_NUE}, Fin::PremierAppel, tour < premiers)); }};
  if (binaire_avant) cotes.push_back([&] { avant.push_back(demarrer({*binaire_avant}, Fin::Demarrage, false)); });
  for (auto& cote : cotes)
    cote = [&tour, &charges, mesurer = std::move(cote), n = cotes.size()] {
      mesurer();
      if (++tour % static_cast<int>(n) == 0) charges.push_back(charge_une_minute());
    };
  banc::alterner(tours_fenetre, cotes);
  const auto machine_apres = temps_machine();
  const auto fin = [](const Mesure& m) { return std::optional(m.fin_s); };
  const auto premier = [](const Mesure& m) { return std::optional(m.premier_appel_s); };
  const auto duree = [](const Mesure& m) { return std::optional(m.fin_s - m.premier_appel_s); };
  std::printf("  machine load         one-minute average %s over the rounds; all %ld cores %.0f%% busy over the run\n",
              banc::decrire(charges).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
              100.0 * (machine_apres.first - machine_avant.first) / (machine_apres.second - machine_avant.second));
  std::printf("  bare window, trivial page, its call answered   %s ms\n",
              banc::decrire(valeurs(simple, fin), 1e3).c_str());
  std::printf("  the same drawn in software                     %s ms\n",
              banc::decrire(valeurs(logiciel, fin), 1e3).c_str());
  std::printf("  bare window, zelto's page, its first call      %s ms\n",
              banc::decrire(valeurs(nue, fin), 1e3).c_str());
  std::printf("  zelto, first start-up call                     %s ms\n",
              banc::decrire(valeurs(zelto, premier), 1e3).c_str());
  std::printf("  zelto, last start-up answer                    %s ms   (goal < 1000 ms)\n",
              banc::decrire(valeurs(zelto, fin), 1e3).c_str());
  std::printf("  zelto, first call to last answer               %s ms\n",
              banc::decrire(valeurs(zelto, duree), 1e3).c_str());
  std::printf("  zelto-pilotable, last start-up answer          %s ms\n",
              banc::decrire(valeurs(pilotable, fin), 1e3).c_str());
  // The goal stands against the faster of the two bare windows.
  const bool logiciel_devant =
      banc::resumer(valeurs(logiciel, fin)).mediane < banc::resumer(valeurs(simple, fin)).mediane;
  const auto& pair = logiciel_devant ? logiciel : simple;
  std::printf("  ratio zelto / bare window, trivial page        %s   (paired per round%s)\n",
              banc::decrire(banc::rapports(valeurs(zelto, fin), valeurs(simple, fin))).c_str(),
              logiciel_devant ? "" : "; goal <= 1.2");
  std::printf("  ratio zelto / the same drawn in software       %s   (paired per round%s)\n",
              banc::decrire(banc::rapports(valeurs(zelto, fin), valeurs(logiciel, fin))).c_str(),
              logiciel_devant ? "; goal <= 1.2" : "");
  std::printf("  ratio zelto / bare window, zelto's page        %s   (paired per round)\n",
              banc::decrire(banc::rapports(valeurs(zelto, fin), valeurs(nue, fin))).c_str());
  std::printf("  ratio zelto-pilotable / the faster bare window  %s   (paired per round)\n",
              banc::decrire(banc::rapports(valeurs(pilotable, fin), valeurs(pair, fin))).c_str());

  if (binaire_avant) {
    std::printf("  before: %s\n", binaire_avant->c_str());
    std::printf("  before, last start-up answer                   %s ms\n",
                banc::decrire(valeurs(avant, fin), 1e3).c_str());
    std::printf("  before, first call to last answer              %s ms\n",
                banc::decrire(valeurs(avant, duree), 1e3).c_str());
    std::printf("  ratio before / the faster bare window          %s   (paired per round)\n",
                banc::decrire(banc::rapports(valeurs(avant, fin), valeurs(pair, fin))).c_str());
    std::printf("  ratio zelto / before                           %s   (paired per round)\n",
                banc::decrire(banc::rapports(valeurs(zelto, fin), valeurs(avant, fin))).c_str());
  }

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
