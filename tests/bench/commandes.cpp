// Goals: `etat_modeles` and `lire_reglages`, dispatched by the command handler
// and answered through the reply channel, under 1 ms per call each: they run
// on the main thread that draws the window. `etat_moteurs` with an installed
// engine runs the engine's --help probe on the blocking pool and answers when
// it ends; the time to its answer is reported (the fake engine is a shell
// script), without a goal.
//
// The program calls these again and again in one long-lived process, so the
// calls repeat here in one process too. Every round makes one whole command
// call (handler, body, compact JSON, answer) and one call of its strongest
// peer, the order turning every round: the body alone, serialised, for the
// first two; the engine's probe run alone for the third.
// Usage: bench_commandes [--tours N] (default 2001; a tenth for the probe).
#include <cstdio>
#include <future>
#include <memory>

#include "application/commandes.hpp"
#include "banc.hpp"
#include "modeles/etat_modele.hpp"
#include "moteur/json_etats.hpp"
#include "moteur/lancement.hpp"
#include "reglages/fichier_reglages.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"

namespace {

using namespace zelto;
using Horloge = std::chrono::steady_clock;

struct Installation {
  test::DonneesFactices donnees;
  test::ApplicationFactice application;
  std::filesystem::path moteur;

  Installation() {
    application.gerer<CataloguesCommandes>();
    application.gerer<TravauxEnVue>();
    application.gerer<DerniersChoix>();
    // A settings file as a user leaves it, one model verified, one half-downloaded.
    Reglages r = defaut_reglages();
    r.model = "medium";
    r.vocabulary = {"Zelto", "WebKit", "ALSA", "Malvorenta", "whisper"};
    for (int i = 0; i < 20; ++i) r.substitutions.push_back({"virgule " + std::to_string(i), ",", false});
    if (!enregistrer_reglages(r)) throw std::runtime_error("settings not saved");
    donnees.creer_modele(CATALOGUE_MODELES[0].fichier, CATALOGUE_MODELES[0].taille);
    test::ecrire(donnees.modeles() / (CATALOGUE_MODELES[0].fichier + ".verifie"), CATALOGUE_MODELES[0].empreinte);
    donnees.creer_modele(CATALOGUE_MODELES[1].fichier + ".partiel", 1000000);
    moteur = donnees.installer_moteur("echo 'load_backend: loaded CPU backend' >&2\n");
    test::ecrire(donnees.moteur() / "installe.empreinte", CATALOGUE_MOTEURS[0].empreinte);
  }
};

// Through the handler, with a channel that keeps the answer as the shell
// would; waits for it when the command answers later.
std::string commande(Application& application, const char* nom) {
  auto recu = std::make_shared<std::promise<std::string>>();
  auto futur = recu->get_future();
  Appel appel{.commande = nom,
              .arguments = nlohmann::json::object(),
              .reponse = CanalReponse([recu](bool, std::string valeur) { recu->set_value(std::move(valeur)); })};
  gestionnaire_commandes(application, appel);
  return futur.get();
}

template <class F>
double chronometrer(F&& f) {
  const auto debut = Horloge::now();
  banc::garder(f());
  return std::chrono::duration<double>(Horloge::now() - debut).count();
}

void comparer(const char* titre, int tours, const std::function<std::string()>& entiere,
              const std::function<std::string()>& pair, const char* nom_pair, const char* but) {
  // The two sides must give the same answer, or the comparison means nothing.
  if (entiere() != pair()) throw std::runtime_error(std::string(titre) + ": the command and its peer disagree");
  std::vector<double> a, b;
  banc::alterner(tours, {[&] { a.push_back(chronometrer(entiere)); }, [&] { b.push_back(chronometrer(pair)); }});
  std::printf("\n%s, %d interleaved rounds; µs: median (quartiles, range)\n", titre, tours);
  std::printf("  command, handler and answer   %s   %s\n", banc::decrire(a, 1e6).c_str(), but);
  std::printf("  %-29s %s\n", nom_pair, banc::decrire(b, 1e6).c_str());
  std::printf("  ratio, paired per round       %s\n", banc::decrire(banc::rapports(a, b), 1, 3).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int tours = banc::tours(argc, argv, 2001);
  Installation i;
  comparer(
      "etat_modeles", tours, [&] { return commande(i.application, "etat_modeles"); },
      [] { return serialiser_etats_modeles(etats_modeles()); }, "etats_modeles, serialised", "(goal < 1000)");
  comparer(
      "lire_reglages", tours, [&] { return commande(i.application, "lire_reglages"); },
      [] { return serialiser_reglages(lire_reglages(), false).value(); }, "lire_reglages, serialised", "(goal < 1000)");

  CommandeProcessus sonde = commande_moteur(i.moteur);
  sonde.arguments = {"--help"};
  const std::string etats = commande(i.application, "etat_moteurs");
  if (etats.find("\"acceleration_chargee\":[\"CPU\"]") == std::string::npos)
    throw std::runtime_error("the engine's probe did not run: " + etats);
  comparer(
      "etat_moteurs with the engine installed", std::max(1, tours / 10),
      [&] { return commande(i.application, "etat_moteurs"); },
      [&] {
        const auto fin = executer_processus(sonde, DELAI_SONDE);
        return fin && fin->erreur.find("loaded CPU") != std::string::npos ? etats : std::string();
      },
      "the --help probe alone", "(reported)");
  return 0;
}
