// The compact JSON of the states, keys in order.
#include <gtest/gtest.h>

#include "moteur/json_etats.hpp"

namespace zelto::test {
namespace {

// Compares the serialised states of engines and models with the exact text expected, so the order
// of the keys, the absence of spaces and the escaping are all part of the contract. One state is
// built, then altered field by field and serialised again, alone or inside a list. A list is the
// same objects joined by commas between square brackets.
TEST(JsonEtats, Moteur) {
  EtatMoteur etat{.identifiant = "linux-x64-cpu",
                  .nom = "Le processeur",
                  .description = "C'est \"le\" seul\n",
                  .taille_attendue = 9793438,
                  .installe = true,
                  .embarque = false,
                  .actif = true,
                  .acceleration_chargee = {"CPU", "cuda"},
                  .acceleration_confirmee = std::nullopt,
                  .disponible = true,
                  .indisponible_parce_que = "",
                  .chemin = "/d/whisper-cli"};
  // These are raw strings: the \" and \n in them are the two characters that JSON wants, a
  // backslash and a letter or quote, whereas the description above holds a real quote and a real
  // line break.
  const std::string debut =
      R"({"identifiant":"linux-x64-cpu","nom":"Le processeur","description":"C'est \"le\" seul\n",)"
      R"("taille_attendue":9793438,"installe":true,"embarque":false,"actif":true,"acceleration_chargee":["CPU","cuda"],)";
  const std::string fin =
      R"(,"disponible":true,"indisponible_parce_que":"","chemin":"/d/whisper-cli","en_cours":false})";
  // The field has three values, and an empty optional is written as null rather than left out.
  EXPECT_EQ(serialiser_etat_moteur(etat), debut + R"("acceleration_confirmee":null)" + fin);
  etat.acceleration_confirmee = true;
  EXPECT_EQ(serialiser_etat_moteur(etat), debut + R"("acceleration_confirmee":true)" + fin);
  etat.acceleration_confirmee = false;
  EXPECT_EQ(serialiser_etat_moteur(etat), debut + R"("acceleration_confirmee":false)" + fin);

  // Not set above, so the earlier texts show its default, false. It is the last key of the object.
  etat.en_cours = true;
  EXPECT_TRUE(serialiser_etat_moteur(etat).ends_with(R"("chemin":"/d/whisper-cli","en_cours":true})"));

  etat.acceleration_chargee.clear();
  const std::string liste = serialiser_etats_moteurs({etat});
  // An empty vector still gives its key, with an empty array as the value.
  EXPECT_NE(liste.find(R"("acceleration_chargee":[],)"), std::string::npos);
  EXPECT_TRUE(liste.starts_with("[{") && liste.ends_with("}]"));
  // No state at all gives an empty array, not null or an empty text.
  EXPECT_EQ(serialiser_etats_moteurs({}), "[]");
}

TEST(JsonEtats, Modele) {
  const EtatModele small{.identifiant = "small",
                         .nom = "Small",
                         .description = "Le plus rapide",
                         .taille_attendue = 487601967,
                         .octets_locaux = 1000,
                         .complet = false,
                         .verifie = false,
                         .reprise_possible = true,
                         .actif = true};
  const std::string attendu =
      R"({"identifiant":"small","nom":"Small","description":"Le plus rapide","taille_attendue":487601967,)"
      R"("octets_locaux":1000,"complet":false,"verifie":false,"reprise_possible":true,"actif":true,"en_cours":false})";
  EXPECT_EQ(serialiser_etat_modele(small), attendu);
  EtatModele large = small;
  large.en_cours = true;
  EXPECT_TRUE(serialiser_etat_modele(large).ends_with(R"("actif":true,"en_cours":true})"));
  large.identifiant = "large-v3";
  // A signed 32-bit integer stops at 2147483647, so a size of 3095033483 passed through one would
  // not come out with these digits.
  large.taille_attendue = 3095033483;  // above 32 bits
  large.octets_locaux = 3095033483;
  const std::string liste = serialiser_etats_modeles({small, large});
  // The first element must be exactly the text of the single state, which shows that a list does
  // not format its objects differently.
  EXPECT_TRUE(liste.starts_with("[" + attendu + ",{\"identifiant\":\"large-v3\""));
  EXPECT_NE(liste.find(R"("taille_attendue":3095033483,"octets_locaux":3095033483)"), std::string::npos);
}

}  // namespace
}  // namespace zelto::test
