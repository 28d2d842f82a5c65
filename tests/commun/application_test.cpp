// The application handle's managed states: registered once, never made up.
#include <gtest/gtest.h>

#include <string>

#include "commun/application.hpp"
#include "support/application_factice.hpp"

namespace zelto::test {
namespace {

struct Compteur {
  explicit Compteur(int depart = 0) : valeur(depart) {}
  int valeur;
};

struct JamaisEnregistre {
  std::string texte;
};

TEST(EtatsGeres, LEtatEnregistreEstLeMemePourTous) {
  ApplicationFactice application;
  Compteur& enregistre = application.gerer<Compteur>(7);
  // A second registration keeps the first state and its value.
  EXPECT_EQ(&application.gerer<Compteur>(99), &enregistre);
  Compteur& lu = application.etat<Compteur>();
  EXPECT_EQ(&lu, &enregistre);
  EXPECT_EQ(lu.valeur, 7);
}

TEST(EtatsGeresDeathTest, UnEtatJamaisEnregistreArreteLeProgrammeEnLeNommant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ApplicationFactice application;
  application.gerer<Compteur>();
  EXPECT_DEATH(application.etat<JamaisEnregistre>(), "état jamais enregistré : .*JamaisEnregistre");
}

}  // namespace
}  // namespace zelto::test
