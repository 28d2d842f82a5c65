// Problem reports: the event for the page, the standard error line and the
// notification, each in a private configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictee/probleme.hpp"
#include "reglages/fichier_reglages.hpp"
#include "support/application_factice.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

class Probleme : public ::testing::Test {
 protected:
  void enregistrer_notifications(bool actives) {
    Reglages reglages;
    reglages.notifications = actives;
    ASSERT_TRUE(enregistrer_reglages(reglages).has_value());
  }
  void ecrire_fichier_reglages(const std::string& contenu) {
    ecrire(configuration.chemin() / "org.malvorenta.zelto.desktop" / "reglages.json", contenu);
  }

  // Reports `message` and gives what went to standard error.
  std::string signaler(const std::string& message) {
    ::testing::internal::CaptureStderr();
    signaler_probleme(application, message);
    return ::testing::internal::GetCapturedStderr();
  }

  DossierTemporaire configuration;
  VariableTemporaire xdg{"XDG_CONFIG_HOME", configuration.chemin().string()};
  ApplicationFactice application;
};

TEST_F(Probleme, EvenementLigneEtNotificationPortentLeMessageTelQuel) {
  const std::string messages[] = {
      "Le microphone n’a capté aucun son. Vérifiez qu’il est branché et autorisé.",
      "Engine failed: error: \"model\" not found\n  at line 2",
      "Saisie refusée : « clavier » indisponible\u2026\ttab \\ fin",
      "",
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message);
    ApplicationFactice neuve;
    ::testing::internal::CaptureStderr();
    signaler_probleme(neuve, message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dictée : " + message + "\n");

    const auto evenements = neuve.evenements();
    ASSERT_EQ(evenements.size(), 1u);
    EXPECT_EQ(evenements[0].nom, "dictee-probleme");
    // The page reads the payload back as the very same text.
    EXPECT_EQ(nlohmann::json::parse(evenements[0].charge).get<std::string>(), message);

    using Notification = std::pair<std::string, std::string>;
    EXPECT_EQ(neuve.notifications(), std::vector<Notification>{Notification("Zelto", message)});
  }
}

TEST_F(Probleme, NotificationSelonLesReglagesLusAChaqueSignalement) {
  using Notification = std::pair<std::string, std::string>;
  // Off: the event and the line still come, the notification does not.
  enregistrer_notifications(false);
  EXPECT_EQ(signaler("coupées"), "dictée : coupées\n");
  EXPECT_EQ(application.evenements().size(), 1u);
  EXPECT_TRUE(application.notifications().empty());

  // Each report reads the file again, so a change counts at the next report.
  enregistrer_notifications(true);
  signaler("actives");
  // A file that cannot be read gives the defaults: notifications on.
  ecrire_fichier_reglages(R"({"notifications": false,)");
  signaler("fichier illisible");
  std::filesystem::remove(configuration.chemin() / "org.malvorenta.zelto.desktop" / "reglages.json");
  signaler("sans fichier");

  EXPECT_EQ(
      application.notifications(),
      (std::vector<Notification>{{"Zelto", "actives"}, {"Zelto", "fichier illisible"}, {"Zelto", "sans fichier"}}));
  EXPECT_EQ(application.evenements().size(), 4u);
}

TEST_F(Probleme, UnCanalEnEchecNEmpechePasLesAutres) {
  application.echouer_evenements("aucune vue");
  EXPECT_EQ(signaler("premier"), "dictée : premier\n");
  EXPECT_TRUE(application.evenements().empty());
  ASSERT_EQ(application.notifications().size(), 1u);

  application.echouer_evenements("");
  application.echouer_notifications("ServiceUnknown");
  EXPECT_EQ(signaler("second"), "dictée : second\n");
  ASSERT_EQ(application.evenements().size(), 1u);
  EXPECT_EQ(application.evenements()[0].charge, "\"second\"");
  EXPECT_EQ(application.notifications().size(), 1u);
}

TEST_F(Probleme, OctetsNonUtf8SansEvenementMaisSurLesAutresCanaux) {
  // Such bytes cannot make a JSON string: sending them would hand the page broken script.
  const std::string message = "Engine failed: \xFF\xFE";
  EXPECT_EQ(signaler(message), "dictée : " + message + "\n");
  EXPECT_TRUE(application.evenements().empty());
  EXPECT_EQ(application.notifications().size(), 1u);
}

TEST_F(Probleme, SignalementsSimultanesDepuisPlusieursFils) {
  constexpr int FILS = 8;
  constexpr int PAR_FIL = 25;
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> fils;
    for (int f = 0; f < FILS; ++f) {
      fils.emplace_back([this, f] {
        for (int k = 0; k < PAR_FIL; ++k)
          signaler_probleme(application, "fil " + std::to_string(f) + " message " + std::to_string(k));
      });
    }
  }
  const auto erreur = ::testing::internal::GetCapturedStderr();

  // Every line arrives whole, whatever the interleaving of the reports.
  std::map<std::string, int> lignes;
  std::istringstream flux(erreur);
  for (std::string ligne; std::getline(flux, ligne);) ++lignes[ligne];
  EXPECT_EQ(lignes.size(), static_cast<std::size_t>(FILS * PAR_FIL));
  for (int f = 0; f < FILS; ++f)
    for (int k = 0; k < PAR_FIL; ++k)
      EXPECT_EQ(lignes["dictée : fil " + std::to_string(f) + " message " + std::to_string(k)], 1);
  EXPECT_EQ(application.evenements().size(), static_cast<std::size_t>(FILS * PAR_FIL));
  EXPECT_EQ(application.notifications().size(), static_cast<std::size_t>(FILS * PAR_FIL));
}

}  // namespace
}  // namespace zelto::test
