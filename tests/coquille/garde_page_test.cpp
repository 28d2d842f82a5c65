// The rules that keep the window on the program's page, apart from WebKit.
#include <gtest/gtest.h>

#include <set>

#include "plateforme/gtk/garde_page.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

// Each case pairs an address with the extra origin allowed for tests; an empty origin means that
// only the program's own pages pass.
TEST(GardePage, NavigationsPermises) {
  struct Cas {
    const char* uri;
    const char* origine_essai;
    bool permise;
  };
  const Cas cas[] = {
      {"zelto://localhost/index.html", "", true},
      {"zelto://localhost/", "", true},
      {"zelto://localhost/autre/page.html?x=1#y", "", true},
      {"zelto://localhost", "", false},
      {"zelto://localhost.example/index.html", "", false},
      {"zelto://localhost@example/index.html", "", false},
      {"zelto://autre/index.html", "", false},
      {"http://127.0.0.1:8080/", "", false},
      {"file:///etc/passwd", "", false},
      {"about:blank", "", false},
      {"data:text/html,x", "", false},
      {"", "", false},
      // The test build's one more origin, and nothing beside it.
      {"http://127.0.0.1:8080/page.html", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:80801/", "http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080.example/", "http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080", false},
      {"zelto://localhost/index.html", "http://127.0.0.1:8080", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.uri) + " / " + c.origine_essai);
    // The extra origin adds to the rule and does not replace it: the last case still lets the
    // program's own page through.
    EXPECT_EQ(navigation_permise(c.uri, c.origine_essai), c.permise);
  }
}

// A call is served only when both the address and the mark are right; the cases break one at a
// time, then both.
TEST(GardePage, SeulLAppelMarqueDeLaPageEstServi) {
  const std::string jeton = nouveau_jeton();
  struct Cas {
    const char* nom;
    const char* uri;
    std::optional<std::string> jeton;
    std::optional<std::string> commande;
    std::expected<void, std::string> attendu;
  };
  // Builds the expected refusal, which names the command so that the page can tell which call
  // failed.
  const auto refus = [](const std::string& commande) {
    return std::unexpected("Commande refusée hors de la page de l’application : " + commande);
  };
  // Any path under the program's origin is accepted, since the mark does the rest. The right mark
  // does not help a foreign page, and a view with no address counts as foreign. When the command
  // could not be read, the refusal uses a shorter sentence without a name.
  const Cas cas[] = {
      {"la page et sa marque", "zelto://localhost/index.html", jeton, "lire_reglages", {}},
      {"une autre page du programme", "zelto://localhost/autre.html", jeton, "lire_reglages", {}},
      {"sans marque (un cadre)", "zelto://localhost/index.html", std::nullopt, "ecrire_reglages",
       refus("ecrire_reglages")},
      {"une autre marque", "zelto://localhost/index.html", std::string(32, '0'), "shell:window|hide",
       refus("shell:window|hide")},
      {"marque vide", "zelto://localhost/index.html", std::string(), "chemin_reglages", refus("chemin_reglages")},
      {"page étrangère avec la marque", "http://127.0.0.1:8080/", jeton, "etat_historique", refus("etat_historique")},
      {"page étrangère sans marque", "http://127.0.0.1:8080/", std::nullopt, "etat_historique",
       refus("etat_historique")},
      {"vue sans adresse", "", jeton, "lire_reglages", refus("lire_reglages")},
      {"nom illisible", "http://127.0.0.1:8080/", std::nullopt, std::nullopt,
       std::unexpected(std::string("Appel refusé hors de la page de l’application"))},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(verifier_appelant(c.uri, c.jeton, jeton, c.commande), c.attendu);
  }
  // A process without a mark serves nobody.
  EXPECT_FALSE(verifier_appelant("zelto://localhost/index.html", std::string(), "", "lire_reglages"));
}

TEST(GardePage, LesMarquesSontNeuvesEtLeScriptLesPorte) {
  std::set<std::string> vues;
  for (int i = 0; i < 16; ++i) {
    const auto jeton = nouveau_jeton();
    EXPECT_EQ(jeton.size(), 32u);
    // Only lower-case hexadecimal digits, so the mark needs no escaping when it is placed in the
    // script.
    EXPECT_EQ(jeton.find_first_not_of("0123456789abcdef"), std::string::npos) << jeton;
    vues.insert(jeton);
  }
  // A set drops duplicates, so 16 entries mean that no two draws were equal.
  EXPECT_EQ(vues.size(), 16u);
  const auto script = script_jeton("0123abcd");
  // The mark must appear in the script as a quoted string under the key "jeton"; the rest of the
  // script is left free.
  EXPECT_NE(script.find(R"({"jeton": "0123abcd"})"), std::string::npos) << script;
}

// Times are passed in rather than read from a clock, so the one-minute window is tested without
// waiting.
TEST(GardePage, UneBoucleDePlantagesAttendAvantDeRecharger) {
  const RelancesPage::Instant t0{};
  struct Cas {
    const char* nom;
    std::vector<std::chrono::seconds> fins;  // after t0
    std::chrono::seconds derniere_attente;
  };
  // Three ends less than 60 s apart bring the wait. With ends at 0, 30 and 59 s all three count;
  // at 0, 30 and 60 s the first is exactly a minute old and drops out, leaving two and no wait.
  // The end at 33 s still has the three before it in the window, so the loop is still recognised
  // after a 30 s wait.
  const Cas cas[] = {
      {"une fin", {0s}, 0s},
      {"deux fins proches", {0s, 1s}, 0s},
      {"trois fins en une minute", {0s, 1s, 2s}, RelancesPage::ATTENTE},
      {"trois fins juste sous la minute", {0s, 30s, 59s}, RelancesPage::ATTENTE},
      {"trois fins sur une minute pile", {0s, 30s, 60s}, 0s},
      {"espacées", {0s, 61s, 122s, 183s}, 0s},
      {"la boucle reprend après l'attente", {0s, 1s, 2s, 33s}, RelancesPage::ATTENTE},
      {"calme revenu", {0s, 1s, 2s, 200s}, 0s},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    RelancesPage relances;
    // A value noter_fin is not expected to return, so a case whose list of ends was empty would
    // fail instead of passing as 0 s.
    std::chrono::seconds attente{-1};
    // Just the last answer is kept: the earlier ends only build up the history.
    for (const auto fin : c.fins) attente = relances.noter_fin(t0 + fin);
    EXPECT_EQ(attente, c.derniere_attente);
  }
}

}  // namespace
}  // namespace zelto::test
