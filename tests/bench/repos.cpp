// Goal: an idle zelto uses no CPU. After a start with "--autostart" (window
// hidden, tray registered with a fake watcher, shortcut grabbed) and 5 s for
// WebKit to finish loading the page, the CPU time
// and the thread wake-ups (context switches of every thread) of the zelto
// process over 10 s, and the same for its whole process tree (WebKit's web
// and network processes included). Peer: tests/outils/cible_saisie, a bare
// GTK window with one entry, idle over the same 10 s, in the order that turns
// every round. Usage: bench_repos [--tours N] (default 5).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "banc.hpp"
#include "support/plateau_essai.hpp"
#include "support/session_bureau.hpp"

namespace {

using namespace zelto;
using namespace zelto::test;
using namespace std::chrono_literals;

struct Compte {
  double cpu_s = 0;
  double reveils = 0;
};

// CPU time (user and system) and context switches of `pid`'s threads.
Compte compte_processus(pid_t pid) {
  Compte c;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(stat)), {});
  const auto fin_nom = texte.rfind(')');
  if (fin_nom == std::string::npos) return c;
  std::istringstream champs(texte.substr(fin_nom + 2));
  std::string champ;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; champs >> champ; ++i) {
    if (i == 14) utime = std::stoull(champ);
    if (i == 15) {
      stime = std::stoull(champ);
      break;
    }
  }
  c.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code erreur;
  for (const auto& tache : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", erreur)) {
    std::ifstream statut(tache.path() / "status");
    std::string ligne;
    while (std::getline(statut, ligne))
      if (ligne.starts_with("voluntary_ctxt_switches:") || ligne.starts_with("nonvoluntary_ctxt_switches:"))
        c.reveils += std::stod(ligne.substr(ligne.find(':') + 1));
  }
  return c;
}

std::vector<pid_t> descendants(pid_t racine) {
  std::vector<pid_t> tous{racine};
  for (std::size_t i = 0; i < tous.size(); ++i) {
    std::ifstream enfants("/proc/" + std::to_string(tous[i]) + "/task/" + std::to_string(tous[i]) + "/children");
    pid_t p;
    while (enfants >> p) tous.push_back(p);
  }
  return tous;
}

Compte compte_arbre(pid_t racine) {
  Compte total;
  for (pid_t p : descendants(racine)) {
    const Compte c = compte_processus(p);
    total.cpu_s += c.cpu_s;
    total.reveils += c.reveils;
  }
  return total;
}

struct Mesure {
  std::vector<double> cpu_ms, reveils, cpu_ms_arbre, reveils_arbre;
  void ajouter(pid_t pid, const std::function<void()>& attendre_10s) {
    const Compte avant = compte_processus(pid), avant_arbre = compte_arbre(pid);
    attendre_10s();
    const Compte apres = compte_processus(pid), apres_arbre = compte_arbre(pid);
    cpu_ms.push_back((apres.cpu_s - avant.cpu_s) * 1e3);
    reveils.push_back(apres.reveils - avant.reveils);
    cpu_ms_arbre.push_back((apres_arbre.cpu_s - avant_arbre.cpu_s) * 1e3);
    reveils_arbre.push_back(apres_arbre.reveils - avant_arbre.reveils);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int tours = banc::tours(argc, argv, 5);
  SessionBureau::partagee();
  DossierTemporaire dossier;
  VariableTemporaire home("HOME", dossier.chemin().string());
  VariableTemporaire config("XDG_CONFIG_HOME", (dossier / "config").string());
  VariableTemporaire donnees("XDG_DATA_HOME", (dossier / "donnees").string());
  ServeurNotificationsFactice notifications;
  const auto dix_secondes = [] { std::this_thread::sleep_for(10s); };

  Mesure zelto, pair;
  std::printf("idle over 10 s after start, %d interleaved rounds\n", tours);
  banc::alterner(tours, {[&] {
                           ObservateurPlateauFactice observateur;
                           ProcessusFils processus({binaire_zelto().string(), "--autostart"}, dossier / "zelto.log");
                           const auto inscription = observateur.prochaine_inscription(60s);
                           if (!inscription) throw std::runtime_error("zelto's tray did not register");
                           // Answered once the set-up has ended.
                           ClientPlateau client(inscription->expediteur, inscription->service);
                           (void)client.infobulle();
                           // WebKit's page load goes on for a few seconds after the set-up.
                           std::this_thread::sleep_for(5s);
                           zelto.ajouter(processus.pid(), dix_secondes);
                         },
                         [&] {
                           CibleSaisie cible;
                           // The target is the only child started since: find it by name.
                           const auto r = executer({"pgrep", "-n", "-f", "cible_saisie"});
                           std::this_thread::sleep_for(5s);
                           pair.ajouter(static_cast<pid_t>(std::stol(r.sortie)), dix_secondes);
                         }});
  std::printf("\nmedian (quartiles, range)\n");
  std::printf("  zelto process     CPU ms %s   (goal 0)\n", banc::decrire(zelto.cpu_ms, 1, 0).c_str());
  std::printf("                    wake-ups %s\n", banc::decrire(zelto.reveils, 1, 0).c_str());
  std::printf("  zelto tree        CPU ms %s\n", banc::decrire(zelto.cpu_ms_arbre, 1, 0).c_str());
  std::printf("                    wake-ups %s\n", banc::decrire(zelto.reveils_arbre, 1, 0).c_str());
  std::printf("  bare GTK window   CPU ms %s\n", banc::decrire(pair.cpu_ms, 1, 0).c_str());
  std::printf("                    wake-ups %s\n", banc::decrire(pair.reveils, 1, 0).c_str());
  return 0;
}
