// Notifications on a private session bus, with and without a server.
#include <gtest/gtest.h>

#include "plateforme/gtk/notifications.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

// The constructor runs before each test, so the shared session is up before any notification is
// sent; what the tests vary is the server, which each one builds for itself.
class Notifications : public ::testing::Test {
 protected:
  // libnotify keeps its bus connection for the life of the process: one bus.
  Notifications() { SessionBureau::partagee(); }
};

// The second text holds what a transport could alter: quotes, an angle-bracketed word, an
// ampersand, a line feed and non-breaking spaces. All of it must arrive byte for byte.
TEST_F(Notifications, LeServeurRecoitTitreEtCorpsTelsQuels) {
  const std::string corps[] = {
      "Le microphone n’a capté aucun son. Vérifiez qu’il est branché et autorisé.",
      "Engine failed: error: \"model\" <missing>\nsecond line & «\u00a0guillemets\u00a0»",
  };
  ServeurNotificationsFactice serveur;
  for (const auto& c : corps) ASSERT_EQ(montrer_notification("Zelto", c), (std::expected<void, std::string>{}));
  const auto recues = serveur.notifications();
  // This check must be fatal, because the loop below indexes corps by the number received: a third
  // notification would read past its two entries.
  ASSERT_EQ(recues.size(), std::size(corps));
  for (std::size_t i = 0; i < recues.size(); ++i) {
    EXPECT_EQ(recues[i].application, "Zelto");
    EXPECT_EQ(recues[i].titre, "Zelto");
    EXPECT_EQ(recues[i].corps, corps[i]);
  }
}

TEST_F(Notifications, ArriventAuServeurQuiARemplaceLePrecedent) {
  {
    // The inner block destroys this server before the second is built, so the sender has already
    // reached one server that then goes away.
    ServeurNotificationsFactice premier;
    ASSERT_TRUE(montrer_notification("Zelto", "au premier"));
    ASSERT_EQ(premier.notifications().size(), 1u);
  }
  ServeurNotificationsFactice second;
  const auto resultat = montrer_notification("Zelto", "au second");
  ASSERT_TRUE(resultat) << resultat.error();
  const auto recues = second.notifications();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].corps, "au second");
}

TEST_F(Notifications, SansServeurEchoueAvecUnTexte) {
  {
    // A server that was there and left, as well as one that never was.
    ServeurNotificationsFactice parti;
    ASSERT_TRUE(montrer_notification("Zelto", "avant"));
  }
  const auto resultat = montrer_notification("Zelto", "Audio non écrit : Permission denied");
  // Fatal, since reading error() on a result that holds a value is undefined.
  ASSERT_FALSE(resultat);
  EXPECT_TRUE(resultat.error().starts_with("Notification non affichée : ")) << resultat.error();
  EXPECT_NE(resultat.error().find("org.freedesktop.Notifications"), std::string::npos) << resultat.error();
}

TEST_F(Notifications, TexteInvalideRefuseSansAppel) {
  ServeurNotificationsFactice serveur;
  EXPECT_EQ(montrer_notification("Zelto", "a\xff"),
            std::unexpected(std::string("Notification non affichée : texte UTF-8 invalide")));
  // This valid text is sent after the refused one, so a list holding it alone shows that the
  // refused text never reached the server.
  ASSERT_TRUE(montrer_notification("Zelto", "témoin"));
  const auto recues = serveur.notifications();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].corps, "témoin");
}

}  // namespace
}  // namespace zelto::test
