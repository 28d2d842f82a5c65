// Goal: after its web process is killed, the window's page is back and
// answering within about 2 s: from the SIGKILL to the reloaded page's
// etat_plateforme call reaching the command handler.
//
// Peer: the same page's first load in that process, from the program's start
// to the same call (what a load costs when nothing has to be noticed first).
// Each round starts zelto-pilotable --appels afresh on one private Xvfb and
// session bus, measures its start, kills its web process once (a single end:
// the crash-loop wait never plays) and measures the way back.
// Usage: bench_relance_page [--tours N] (default 15)
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "banc.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"

namespace {

using namespace zelto;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The children of `parent` named `nom` (as /proc/PID/comm gives it).
std::vector<pid_t> enfants(pid_t parent, const std::string& nom) {
  std::vector<pid_t> trouves;
  for (const auto& entree : fs::directory_iterator("/proc")) {
    const auto texte = entree.path().filename().string();
    if (texte.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entree.path() / "stat");
    std::string contenu;
    std::getline(stat, contenu);
    const auto ouvre = contenu.find('('), ferme = contenu.rfind(')');
    if (ouvre == std::string::npos || ferme == std::string::npos) continue;
    std::istringstream reste(contenu.substr(ferme + 2));
    char etat = 0;
    pid_t pere = 0;
    reste >> etat >> pere;
    if (pere == parent && etat != 'Z' && contenu.substr(ouvre + 1, ferme - ouvre - 1) == nom)
      trouves.push_back(std::stoi(texte));
  }
  return trouves;
}

struct Mesure {
  double demarrage_s = 0, relance_s = 0;
};

Mesure tour() {
  Mesure m;
  const auto attendre = [](test::ProcessusFils& p, const std::string& attendue) {
    while (const auto ligne = p.lire_ligne(60s))
      if (*ligne == attendue) return;
    throw std::runtime_error("never saw: " + attendue);
  };
  auto debut = std::chrono::steady_clock::now();
  test::ProcessusFils zelto({ZELTO_PILOTABLE, "--appels"}, "/dev/null");
  attendre(zelto, "appel : etat_plateforme");
  m.demarrage_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  const auto web = enfants(zelto.pid(), "WebKitWebProces");
  if (web.size() != 1) throw std::runtime_error("no single web process");
  debut = std::chrono::steady_clock::now();
  ::kill(web.front(), SIGKILL);
  attendre(zelto, "appel : etat_plateforme");
  m.relance_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int tours = banc::tours(argc, argv, 15);
  test::SessionBureau session;
  test::DossierTemporaire maison;
  test::VariableTemporaire home("HOME", maison.chemin().string());
  test::VariableTemporaire config("XDG_CONFIG_HOME", (maison / "config").string());
  test::VariableTemporaire donnees("XDG_DATA_HOME", (maison / "donnees").string());
  std::printf("web process killed to the page answering again, %d rounds\n", tours);
  std::vector<double> demarrages, relances;
  for (int t = 0; t < tours; ++t) {
    const auto m = tour();
    demarrages.push_back(m.demarrage_s);
    relances.push_back(m.relance_s);
  }
  std::printf("  first load (peer)    %s ms\n", banc::decrire(demarrages, 1e3).c_str());
  std::printf("  after SIGKILL        %s ms   (goal < 2000 ms)\n", banc::decrire(relances, 1e3).c_str());
  std::printf("  ratio                %s   (paired per round)\n",
              banc::decrire(banc::rapports(relances, demarrages)).c_str());
  return 0;
}
