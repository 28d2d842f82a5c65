// The reply channel: one answer, whatever happens to it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commun/appel.hpp"

namespace zelto::test {
namespace {

using Recues = std::vector<std::pair<bool, std::string>>;

// Checks that a reply channel passes on one answer and no more: the first `resoudre` or `rejeter`,
// or a rejection sent by the destructor when neither came. The channels made here append to a list
// held by reference, so the list must be declared first and outlive them.
CanalReponse canal(Recues& recues, std::string commande = {}) {
  return CanalReponse([&recues](bool ok, std::string valeur) { recues.emplace_back(ok, std::move(valeur)); },
                      std::move(commande));
}

TEST(CanalReponse, UneSeuleReponse) {
  Recues recues;
  {
    auto c = canal(recues, "etat_modeles");
    EXPECT_FALSE(c.repondu());
    c.resoudre("[]");
    EXPECT_TRUE(c.repondu());
    c.rejeter("trop tard");
    c.resoudre("null");
  }
  EXPECT_EQ(recues, (Recues{{true, "[]"}}));
}

TEST(CanalReponse, AbandonneSansReponse) {
  Recues recues;
  { auto c = canal(recues, "choisir_modele"); }
  { auto c = canal(recues); }
  {
    // Built without a name, as when the command is known only later; `nommer` fills the gap.
    auto c = canal(recues);
    c.nommer("telecharger_modele");
    c.nommer("autre");  // the first name stays
  }
  EXPECT_EQ(recues, (Recues{{false, "La commande « choisir_modele » s’est terminée sans réponse."},
                            {false, "La commande s’est terminée sans réponse."},
                            {false, "La commande « telecharger_modele » s’est terminée sans réponse."}}));
}

TEST(CanalReponse, DeplaceOuRemplace) {
  Recues recues;
  auto premier = canal(recues, "premier");
  CanalReponse deplace(std::move(premier));
  // The moved-from channel counts as answered. Otherwise its destructor would reject a call that
  // `deplace` now owns.
  EXPECT_TRUE(premier.repondu());
  premier.resoudre("perdu");
  EXPECT_TRUE(recues.empty());

  // The channel that an assignment replaces answers for its call.
  deplace = canal(recues, "second");
  EXPECT_EQ(recues, (Recues{{false, "La commande « premier » s’est terminée sans réponse."}}));
  deplace.resoudre("true");
  EXPECT_EQ(recues.back(), (std::pair<bool, std::string>{true, "true"}));
  EXPECT_EQ(recues.size(), 2u);

  CanalReponse vide;
  // With no function to call, an empty channel has nothing to answer and ignores the rejection
  // below.
  EXPECT_TRUE(vide.repondu());
  vide.rejeter("personne");
}

TEST(CanalReponse, FonctionQuiEchoue) {
  int appels = 0;
  testing::internal::CaptureStderr();
  {
    CanalReponse c(
        [&appels](bool, std::string) {
          ++appels;
          throw std::runtime_error("vue fermée");
        },
        "lire_reglages");
    c.resoudre("{}");
    // The throw does not escape `resoudre`, and the answer counts as given, so the destructor does
    // not call the function again.
    EXPECT_TRUE(c.repondu());
  }
  EXPECT_EQ(appels, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "réponse non transmise : vue fermée\n");
}

}  // namespace
}  // namespace zelto::test
