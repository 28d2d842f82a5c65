// The vocabulary prompt given to the engine.
#include <gtest/gtest.h>

#include "dictee/invite.hpp"

namespace zelto::test {
namespace {

// Only the two lists that feed the prompt are set. The other settings keep their defaults, so a
// case can change the result through these lists alone.
Reglages avec(std::vector<std::string> vocabulaire, std::vector<Substitution> substitutions = {}) {
  Reglages r;
  r.vocabulary = std::move(vocabulaire);
  r.substitutions = std::move(substitutions);
  return r;
}

// Each term starts with its own number, so no two are dropped as duplicates: with a length of 9
// the list starts "1000xxxxx", "1001xxxxx". A length under four would cut the digits and break
// that.
std::vector<std::string> termes(std::size_t n, std::size_t longueur) {
  std::vector<std::string> liste;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t = std::to_string(1000 + i);
    t.resize(longueur, 'x');
    liste.push_back(t);
  }
  return liste;
}

// n must not exceed the size of the list, since the elements are read without a bounds check.
std::string joindre(const std::vector<std::string>& liste, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? ", " : "") + liste[i];
  return s;
}

TEST(Invite, Exemples) {
  // With two characters of separator, k terms of 9 take 11k - 2 characters: 54 terms make 592, and
  // a 55th would make 603, past the limit of 600.
  const auto soixante = termes(60, 9);
  const std::string long601(601, 'a');
  // Both words begin with a capital, so their length alone decides whether they are kept.
  std::string quarante_et_un = "Q";
  quarante_et_un.resize(41, 'q');
  std::string quarante = "Q";
  quarante.resize(40, 'q');
  struct Cas {
    const char* nom;
    Reglages reglages;
    std::optional<std::string> invite;
  };
  // Filling stops at the first term that does not fit. After 590 characters, the ten b's would
  // make 602, and "c" is left out too, although 593 would have fitted.
  const Cas cas[] = {
      {"exemple complet",
       avec({"Bretagne", "  ", "bretagne", " Dr Martin "},
            {{"docteur", "Dr"}, {"idee", "une très bonne idée ici"}, {"ex", "ex"}}),
       "Bretagne, Dr Martin, Dr"},
      {"54 termes sur 60", avec(soixante), joindre(soixante, 54)},
      {"premier terme trop long", avec({long601, "Court"}), std::nullopt},
      {"600 tout juste", avec({std::string(600, 'a')}), std::string(600, 'a')},
      {"plus court après le dépassement", avec({std::string(590, 'a'), "bbbbbbbbbb", "c"}), std::string(590, 'a')},
      {"quatre mots", avec({}, {{"bpn", "Banque Populaire du Nord"}}), std::nullopt},
      {"trois mots", avec({}, {{"bp", "Banque  Populaire\tNord"}}), "Banque  Populaire\tNord"},
      {"sigle", avec({}, {{"sncf", "  SNCF "}}), "SNCF"},
      {"41 caractères", avec({}, {{"a", quarante_et_un}}), std::nullopt},
      {"40 caractères", avec({}, {{"a", quarante}}), quarante},
      {"majuscule non latine", avec({}, {{"a", "σ Ω"}}), "σ Ω"},
      {"sans majuscule", avec({}, {{"a", "été"}}), std::nullopt},
      {"doublon de casse", avec({"sncf"}, {{"s", "SNCF"}}), "sncf"},
      {"casse complète (ẞ et ß)", avec({"Straße"}, {{"s", "STRAẞE"}}), "Straße"},
      // Vocabulary entries are not filtered by length, words or case.
      {"vocabulaire libre", avec({"un terme de cinq mots ici", quarante_et_un}),
       "un terme de cinq mots ici, " + quarante_et_un},
      {"rien", avec({}, {{"ex", "ex"}}), std::nullopt},
      {"blancs Unicode", avec({"\xC2\xA0Zelto\xE2\x80\x83"}), "Zelto"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(construire_invite(c.reglages), c.invite);
  }
}

TEST(Invite, EntreesDesRegles) {
  const std::vector<Substitution> regles = {
      {"a", " Dr "}, {"b", ""}, {"c", "   "}, {"d", "mot"}, {"e", "Un Deux Trois Quatre"}, {"f", "iPhone"}};
  // "iPhone" shows that the capital may stand anywhere in the word. "mot" has none, and the
  // four-word entry is one word too long.
  EXPECT_EQ(entrees_vocabulaire(regles), (std::vector<std::string>{"Dr", "iPhone"}));
}

}  // namespace
}  // namespace zelto::test
