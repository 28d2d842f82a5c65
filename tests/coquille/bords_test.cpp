// What the shell takes from outside, at its edges: the page's calls that
// cannot be read, activation data from any client of the session bus, and
// the count and notice of a web process that keeps ending.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/gtk/garde_page.hpp"
#include "plateforme/gtk/instance_unique.hpp"
#include "plateforme/gtk/pont.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

// The page's object gives the name wherever its key stands; the JSON text
// alone gives it only when it comes before the fault.
TEST(Pont, UnAppelIllisibleNommeSaCommandeQuandElleSeLit) {
  struct Cas {
    const char* json;
    std::optional<std::string> commande;  // as read from the page's object
    const char* texte;
  };
  const Cas cas[] = {
      {R"({"arguments":{"a":"\udc00"},"commande":"lire_reglages"})", "lire_reglages",
       "Appel illisible pour « lire_reglages » : texte Unicode invalide dans « arguments.a »"},
      {R"({"commande":"lire_reglages","arguments":{"a":"\udc00"}})", "lire_reglages",
       "Appel illisible pour « lire_reglages » : texte Unicode invalide dans « arguments.a »"},
      {R"({"jeton":"ab","arguments":{"a":[1,"\ud800"]},"commande":"etat_modeles"})", "etat_modeles",
       "Appel illisible pour « etat_modeles » : texte Unicode invalide dans « arguments.a[1] »"},
      {"", "ecrire_reglages", "Appel illisible pour « ecrire_reglages » : le message ne se traduit pas en JSON"},
      // A name that could not be read apart: the text's own, if any.
      {R"({"arguments":{"a":"\udc00"},"commande":"lire_reglages"})", std::nullopt,
       "Appel illisible : texte Unicode invalide dans « arguments.a »"},
      {"", std::nullopt, "Appel illisible : le message ne se traduit pas en JSON"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.json);
    const auto r = lire_message(c.json, c.commande);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.texte);
  }
  // Every key order of one call gives one refusal.
  const std::vector<std::string> ordres = {
      R"({"commande":"x","arguments":{"t":"\udc00"},"jeton":"j"})",
      R"({"arguments":{"t":"\udc00"},"jeton":"j","commande":"x"})",
      R"({"jeton":"j","commande":"x","arguments":{"t":"\udc00"}})",
  };
  for (const auto& ordre : ordres) {
    SCOPED_TRACE(ordre);
    EXPECT_EQ(lire_message(ordre, "x").error(),
              "Appel illisible pour « x » : texte Unicode invalide dans « arguments.t »");
  }
  // Readable calls are read as before; a non-object is ill-formed.
  EXPECT_EQ(lire_message(R"({"arguments":{},"commande":"echo"})", "echo")->commande, "echo");
  for (const char* non_objet : {"\"texte\"", "3", "null", "true"})
    EXPECT_EQ(lire_message(non_objet).error(), TEXTE_APPEL_NON_OBJET) << non_objet;
}

TEST(InstanceUnique, DonneesDActivationCourtesEtImprimables) {
  struct Cas {
    std::string texte;
    bool valide;
  };
  const Cas cas[] = {
      {"_TIME12345", true},
      {"xfce4-panel-1234-hote-zelto_TIME98765", true},
      {"jeton avec espace ~!", true},
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {std::string(17 * 1024 * 1024, 'a'), false},
      {"retour\nà la ligne", false},
      {"tab\tulation", false},
      {"accentué", false},
      {std::string("nul\0au milieu", 13), false},
      {"\x7f", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte.substr(0, 40));
    EXPECT_EQ(donnee_activation_valide(c.texte), c.valide);
  }
}

// The line counts every end within the minute, not the threshold.
TEST(GardePage, LesFinsRecentesSontCompteesEtLAvisLeDit) {
  const RelancesPage::Instant t0{};
  struct Cas {
    std::vector<std::chrono::seconds> fins;
    int recentes;
  };
  const Cas cas[] = {
      {{0s}, 1}, {{0s, 1s, 2s}, 3}, {{0s, 1s, 2s, 33s}, 4}, {{0s, 1s, 2s, 33s, 59s}, 5}, {{0s, 1s, 2s, 61s}, 2},
  };
  for (const auto& c : cas) {
    RelancesPage relances;
    for (const auto fin : c.fins) relances.noter_fin(t0 + fin);
    EXPECT_EQ(relances.fins_recentes(), c.recentes) << c.fins.back().count();
  }
  EXPECT_EQ(texte_attente_page(30s), "La page ne répond plus\u00a0; nouvel essai dans 30\u00a0s\u2026");
}

}  // namespace
}  // namespace zelto::test
