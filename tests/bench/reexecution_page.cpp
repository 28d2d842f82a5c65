// Goal: the page's start-up run again in a window that has already loaded
// the page, from its first bridge call to the last answer of its start-up,
// under 150 ms with an installed engine (its probe runs at each etat_moteurs)
// and a history of 100 entries. A warm measure: the web process, the styles,
// the fonts and the native side are already up, and the module is imported
// anew under another address (a new instance, its code fetched and run
// again); the window's creation and the page's first load stay out of it.
//
// Each round opens zelto-pilotable afresh under WebKitWebDriver on a private
// Xvfb, waits for the page's own start-up to end, then measures in that
// window, in turn (the order swapped every round):
//  - page: the page's whole script evaluated again and its start-up run
//    against the real native side, timed in the page from the first call it
//    sends to the last answer of its twelve start-up calls;
//  - peer: the same twelve calls sent straight through the bridge with the
//    same dependencies (six at once, then the settings chain, then the two
//    progress listeners), with no page work: what the native side and the
//    bridge alone cost.
#include <ctime>
#include <iostream>

#include "banc.hpp"
#include "maison_pleine.hpp"
#include "modeles/catalogue.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"
#include "support/webdriver.hpp"

using namespace zelto;
using namespace zelto::test;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const MESURE_PAGE = R"(
  const fini = arguments[0];
  const pont = window.webkit.messageHandlers.zelto;
  const poster = pont.postMessage.bind(pont);
  let debut = null, derniere = 0, appels = 0, en_cours = 0;
  pont.postMessage = (message) => {
    if (debut === null) debut = performance.now();
    appels++;
    en_cours++;
    const reponse = poster(message);
    reponse.finally(() => {
      derniere = performance.now();
      if (--en_cours === 0 && appels >= 12) { pont.postMessage = poster; fini({ms: derniere - debut, appels}); }
    });
    return reponse;
  };
  import(new URL(document.querySelector('script[type=module]').src).pathname + '?mesure=' + Math.random());)";

const char* const MESURE_PAIR = R"(
  const fini = arguments[0];
  const pont = window.webkit.messageHandlers.zelto;
  const appeler = (commande, args = {}) => pont.postMessage({commande, arguments: args}).catch(() => null);
  const debut = performance.now();
  Promise.all([
    appeler('etat_plateforme'),
    appeler('demarrage_automatique'),
    appeler('shell:event|listen', {evenement: 'dictee-probleme'}),
    appeler('microphones').then(() => appeler('lire_reglages')).then(() => appeler('reglages_par_defaut'))
      .then(() => appeler('chemin_reglages')).then(() => appeler('etat_historique')),
    appeler('etat_moteurs').then(() => appeler('shell:event|listen', {evenement: 'moteur-progression'})),
    appeler('etat_modeles').then(() => appeler('shell:event|listen', {evenement: 'modele-progression'})),
  ]).then(() => fini({ms: performance.now() - debut, appels: 12}));)";

}  // namespace

int main(int argc, char** argv) {
  const int nombre_tours = banc::tours(argc, argv, 15);
  SessionBureau::partagee();
  DossierTemporaire maison;
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
  banc::preparer_maison_pleine(maison.chemin());

  std::vector<double> page, pair;
  for (int tour = 0; tour < nombre_tours; ++tour) {
    SessionWebDriver pilote(ZELTO_PILOTABLE);
    pilote.attendre(
        "document.querySelectorAll('#historique li').length === 100 &&"
        " document.querySelector('#moteur-linux-x64-cpu .modele-etat')?.textContent === 'Utilisé'");
    const auto mesurer = [&](const char* script, std::vector<double>& cible) {
      const json r = pilote.executer_async(script);
      if (r.at("appels") != 12) throw std::runtime_error("unexpected start-up: " + r.dump());
      cible.push_back(r.at("ms").get<double>());
    };
    if (tour % 2 == 0) {
      mesurer(MESURE_PAGE, page);
      mesurer(MESURE_PAIR, pair);
    } else {
      mesurer(MESURE_PAIR, pair);
      mesurer(MESURE_PAGE, page);
    }
  }
  std::cout << "page start-up run again, first call to last answer (ms): " << banc::decrire(page) << "\n"
            << "same calls straight through the bridge (ms):            " << banc::decrire(pair) << "\n"
            << "page / bridge alone, paired:                            " << banc::decrire(banc::rapports(page, pair))
            << "\n"
            << "goal: page under 150 ms\n";
}
