// The page's saves and clears never wait for the disk on the main thread:
// they are queued on the writer thread, which answers once the file is there.
#include <latch>

#include "commun.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Ecritures : public ::testing::Test {
 protected:
  fs::path reglages() const { return donnees.racine() / "config" / IDENTIFIANT_APPLICATION / "reglages.json"; }

  DonneesFactices donnees;
  ApplicationCommandes application;
};

TEST_F(Ecritures, LeFilPrincipalNAttendPasLeDisque) {
  ASSERT_TRUE(enregistrer_reglages(defaut_reglages()).has_value());
  ASSERT_TRUE(ajouter_historique("à garder jusqu'à l'effacement", 5).has_value());
  const std::string avant = lire(reglages());

  // The writer thread held, as by a flush that does not end.
  std::latch tenue(1);
  mettre_en_file_ecriture([&] { tenue.wait(); });
  const auto sauvegarde = envoyer(application, "ecrire_reglages", {{"reglages", {{"hotkey", "F9"}}}});
  const auto effacement = envoyer(application, "effacer_historique", json::object());
  EXPECT_TRUE(sauvegarde.traite);
  EXPECT_EQ(sauvegarde.reponses_au_retour, 0u);
  EXPECT_EQ(effacement.reponses_au_retour, 0u);
  // Reads do not queue behind it.
  EXPECT_EQ(executer(application, "lire_reglages"),
            (ReponseRecue{true, serialiser_reglages(defaut_reglages(), false).value()}));
  EXPECT_NE(executer(application, "etat_historique").valeur.find("à garder"), std::string::npos);
  EXPECT_EQ(lire(reglages()), avant);

  tenue.count_down();
  Reglages attendu = defaut_reglages();
  attendu.hotkey = "F9";
  const auto ecrit = sauvegarde.reception->attendre();
  ASSERT_TRUE(ecrit.has_value());
  EXPECT_EQ(*ecrit, (ReponseRecue{true, serialiser_reglages(attendu, false).value()}));
  // Answered once the file holds it.
  EXPECT_EQ(charger_reglages(), attendu);
  const auto efface = effacement.reception->attendre();
  ASSERT_TRUE(efface.has_value());
  EXPECT_EQ(*efface, (ReponseRecue{true, "null"}));
  EXPECT_TRUE(lire_historique().empty());
}

}  // namespace
}  // namespace zelto::test
