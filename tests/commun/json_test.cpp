// The JSON writer's exact layouts and number texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "commun/json.hpp"

namespace zelto {
namespace {

// Writes one fixed document through the JSON writer's chained calls, which two tests compare in
// the indented and the compact layout; the others pin down string escapes and the two texts of a
// float. The document mixes empty and filled containers, since commas and line breaks depend on
// what came before.
void document(EcrivainJson& e) {
  e.debut_objet();
  e.cle("a").entier(1);
  e.cle("vide").debut_tableau().fin_tableau();
  e.cle("objet_vide").debut_objet().fin_objet();
  e.cle("liste").debut_tableau();
  e.debut_objet().cle("x").texte("é\"\\").cle("y").booleen(false).fin_objet();
  e.texte("t");
  e.fin_tableau();
  e.cle("n").nul();
  e.fin_objet();
}

TEST(EcrivainJson, FormeJolie) {
  EcrivainJson e(true);
  document(e);
  // Empty containers stay on one line even in this layout, and there is no final newline.
  EXPECT_EQ(e.resultat(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"vide\": [],\n"
            "  \"objet_vide\": {},\n"
            "  \"liste\": [\n"
            "    {\n"
            "      \"x\": \"é\\\"\\\\\",\n"
            "      \"y\": false\n"
            "    },\n"
            "    \"t\"\n"
            "  ],\n"
            "  \"n\": null\n"
            "}");
}

TEST(EcrivainJson, FormeCompacte) {
  EcrivainJson e;
  document(e);
  EXPECT_EQ(e.resultat(), R"({"a":1,"vide":[],"objet_vide":{},"liste":[{"x":"é\"\\","y":false},"t"],"n":null})");
}

TEST(EcrivainJson, EchappementDesCaracteresDeControle) {
  std::string tous;
  for (int c = 0; c < 0x20; ++c) tous += static_cast<char>(c);
  tous += "\x7f/«\u00a0»";
  EXPECT_EQ(chaine_json(tous),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\x7f/«\u00a0»\"");
  // An independent parser must read back the same string.
  EXPECT_EQ(nlohmann::json::parse(chaine_json(tous)).get<std::string>(), tous);
}

TEST(TexteFlottant, PlusCourtAvecPointZero) {
  // Whole numbers keep ".0" unless an exponent is used. Small values change form between 1e-6,
  // written "0.000001", and "1e-7".
  const std::pair<float, const char*> cas[] = {
      {0.0f, "0.0"},
      {0.01f, "0.01"},
      {1.0f, "1.0"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {0.35f, "0.35"},
      {-0.0f, "-0.0"},
      {300.0f, "300.0"},
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e20f, "1e20"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& [valeur, texte] : cas) {
    EXPECT_EQ(texte_flottant_json(valeur), texte);
    // The short text must read back as the same float. Since -0.0 == 0.0, only the text comparison
    // above checks the sign of zero.
    EXPECT_EQ(std::strtof(texte_flottant_json(valeur).c_str(), nullptr), valeur);
  }
}

// Unlike the JSON form, 1.0 gives "1" and 1e20 is written out in full.
TEST(TexteFlottant, DecimalSansExposantNiZerosFinaux) {
  const std::pair<float, const char*> cas[] = {
      {0.0f, "0"}, {0.05f, "0.05"}, {0.2f, "0.2"},        {0.35f, "0.35"},
      {1.0f, "1"}, {10.0f, "10"},   {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"},
  };
  for (const auto& [valeur, texte] : cas) EXPECT_EQ(texte_flottant_decimal(valeur), texte);
}

}  // namespace
}  // namespace zelto
