// The engine probe behind `etat_moteurs` and `choisir_moteur`: one probe of
// an engine at a time whatever the number of calls, no async worker held
// while it runs, a flood cut short, and no process of a fake engine left.
#include <fmt/format.h>

#include <filesystem>

#include "commun.hpp"
#include "telechargement/commun.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Sondes : public ::testing::Test {
 protected:
  // A fake engine held at its start until the test lets it go: it counts its
  // runs, exports a mark that every process it starts inherits, and leaves
  // one process in a session of its own before it waits.
  void installer_moteur_retenu() {
    donnees.installer_moteur(
        fmt::format("export MARQUE_ESSAI='{}'\n"
                    "echo run >> '{}'\n"
                    "setsid sleep 300 &\n"
                    "while [ ! -e '{}' ]; do sleep 0.02; done\n"
                    "echo 'load_backend: loaded CPU backend' >&2\n",
                    marque(), compte().native(), lacher().native()));
    marquer();
  }
  void marquer() { ecrire(donnees.moteur() / "installe.empreinte", CATALOGUE_MOTEURS[0].empreinte); }
  std::string marque() const { return donnees.racine().native(); }
  fs::path compte() const { return donnees.racine() / "sondes"; }
  fs::path lacher() const { return donnees.racine() / "lacher"; }
  std::size_t sondes_lancees() const {
    if (!fs::exists(compte())) return 0;
    const auto texte = lire(compte());
    return static_cast<std::size_t>(std::ranges::count(texte, '\n'));
  }

  // Lets the held engine go: every call answers with its names, and nothing
  // the engine started is left.
  void lacher_et_attendre(const std::vector<AppelEnvoye>& appels, ApplicationFactice& application);

  DonneesFactices donnees;
};

json attendu_cpu() {
  return json::array({{{"identifiant", "linux-x64-cpu"}, {"installe", true}, {"acceleration_chargee", {"CPU"}}}});
}

// The fields of `attendu_cpu` that `reponse` carries.
json resume(const ReponseRecue& reponse) {
  EXPECT_TRUE(reponse.ok) << reponse.valeur;
  if (!reponse.ok) return json();
  json resume = json::array();
  for (const auto& etat : json::parse(reponse.valeur))
    resume.push_back({{"identifiant", etat["identifiant"]},
                      {"installe", etat["installe"]},
                      {"acceleration_chargee", etat["acceleration_chargee"]}});
  return resume;
}

void Sondes::lacher_et_attendre(const std::vector<AppelEnvoye>& appels, ApplicationFactice& application) {
  ecrire(lacher(), "");
  for (const auto& appel : appels) {
    const auto reponse = appel.reception->attendre();
    ASSERT_TRUE(reponse);
    EXPECT_EQ(resume(*reponse), attendu_cpu());
  }
  application.attendre_taches();
  EXPECT_EQ(processus_marques(marque()), std::vector<int>{});
}

TEST_F(Sondes, AppelsSimultanesPartagentUneSonde) {
  installer_moteur_retenu();
  ApplicationCommandes application;
  std::vector<AppelEnvoye> appels;
  for (int i = 0; i < 40; ++i) appels.push_back(envoyer(application, "etat_moteurs", json::object()));
  // Every call's task has ended, joined to the one probe that runs.
  ASSERT_TRUE(attendre_que([&] { return sondes_lancees() == 1 && application.taches_en_cours() == 1; }));
  for (const auto& appel : appels) EXPECT_TRUE(appel.reception->reponses().empty());

  lacher_et_attendre(appels, application);
  EXPECT_EQ(sondes_lancees(), 1u);

  // Once it has ended, the next call runs a probe of its own.
  EXPECT_EQ(resume(executer(application, "etat_moteurs")), attendu_cpu());
  EXPECT_EQ(sondes_lancees(), 2u);
}

TEST_F(Sondes, SondeRetenueNOccupePasLesOuvriers) {
  installer_moteur_retenu();
  ApplicationCommandes deux_ouvriers(2);
  std::vector<AppelEnvoye> sondes;
  for (int i = 0; i < 8; ++i) {
    sondes.push_back(envoyer(deux_ouvriers, "choisir_moteur", {{"identifiant", "linux-x64-cpu"}}));
    sondes.push_back(envoyer(deux_ouvriers, "etat_moteurs", json::object()));
  }
  ASSERT_TRUE(attendre_que([&] { return sondes_lancees() == 1; }));

  // The quick commands answer while every probe call still waits.
  const auto prechauffe = envoyer(deux_ouvriers, "prechauffer", {{"identifiant", "linux-x64-cpu"}});
  EXPECT_EQ(prechauffe.reception->attendre(), (ReponseRecue{true, "false"}));
  const auto verification = envoyer(deux_ouvriers, "verifier_modele", {{"identifiant", "aucun"}});
  EXPECT_EQ(verification.reception->attendre(), (ReponseRecue{false, "Modèle inconnu"}));
  for (const auto& sonde : sondes) EXPECT_TRUE(sonde.reception->reponses().empty());

  lacher_et_attendre(sondes, deux_ouvriers);
}

TEST_F(Sondes, MoteurQuiInondeEstArreteAuPlafond) {
  // Far more than the cap on both outputs, and a process left outside the
  // engine's session; the probe ends on the cap, long before its time limit,
  // with the names that came first.
  donnees.installer_moteur(
      fmt::format("export MARQUE_ESSAI='{}'\n"
                  "setsid sleep 300 &\n"
                  "echo 'load_backend: loaded CPU backend' >&2\n"
                  "yes 'ggml_flot: 0123456789abcdef' >&2 &\n"
                  "yes 'ggml_vulkan: 0123456789abcdef'\n",
                  marque()));
  marquer();
  ApplicationCommandes application;
  const auto reponse = executer(application, "etat_moteurs");
  ASSERT_TRUE(reponse.ok) << reponse.valeur;
  const auto etats = json::parse(reponse.valeur);
  ASSERT_EQ(etats.size(), 1u);
  const auto noms = etats[0]["acceleration_chargee"];
  ASSERT_GE(noms.size(), 1u);
  EXPECT_EQ(noms[0], "CPU");
  application.attendre_taches();
  EXPECT_EQ(processus_marques(marque()), std::vector<int>{});
}

}  // namespace
}  // namespace zelto::test
