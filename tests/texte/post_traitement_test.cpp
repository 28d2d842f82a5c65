// Substitutions, capitalisation, French typography and the final assembly.
// In the tables '~' stands for a no-break space (U+00A0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texte/post_traitement.hpp"

namespace zelto::test {
namespace {

std::string nb(std::string texte) {
  std::string sortie;
  for (char c : texte) {
    if (c == '~')
      sortie += "\u00A0";
    else
      sortie += c;
  }
  return sortie;
}

const char* const I_POINT = "\u0130";  // LATIN CAPITAL LETTER I WITH DOT ABOVE: lower-cases to two characters

TEST(Substitutions, Exemples) {
  struct Cas {
    std::vector<Substitution> regles;
    std::string texte;
    std::string attendu;
  };
  const Cas cas[] = {
      {{{"virgule", ",", false}}, "Bonjour Virgule ça va", "Bonjour , ça va"},
      {{{"paris", "Paris", false}}, "PARIS et paris", "Paris et Paris"},
      {{{"Point", ".", true}}, "point Point", "point ."},
      {{{"aa", "b", true}}, "aaa", "ba"},
      {{{"aa", "b", false}}, "aaa", "ba"},
      {{{"aa", "b", false}}, "AAA", "bA"},
      {{{"a", "b", false}, {"b", "c", false}}, "a", "c"},
      {{{"", "x", false}, {"", "x", true}}, "abc", "abc"},
      {{{"euh ", "", false}}, "Euh je pense euh que", "je pense que"},
      // The inserted text is not scanned again by the same rule.
      {{{"a", "aa", true}}, "a a", "aa aa"},
      {{{"a", "aa", false}}, "A", "aa"},
      // The rule's own `from` is lower-cased too.
      {{{"PARIS", "Paris", false}}, "paris", "Paris"},
      // Positions are characters, not bytes: accented letters keep their place.
      {{{"é", "e", false}}, "É à é, ça", "e à e, ça"},
      {{{"ça", "cela", true}}, "ça Ça ça", "cela Ça cela"},
      // A text that lower-cases to more characters defeats insensitive rules only.
      {{{"paris", "Paris", false}}, std::string(I_POINT) + "stanbul et paris",
       std::string(I_POINT) + "stanbul et paris"},
      {{{"paris", "Paris", true}}, std::string(I_POINT) + "stanbul et paris",
       std::string(I_POINT) + "stanbul et Paris"},
      // A `from` that lower-cases to two characters matches those two.
      {{{I_POINT, "I", false}}, "Ki\u0307z", "KIz"},
      {{{"strasse", "rue", false}}, "Straße STRASSE", "Straße rue"},
      {{{"ß", "ss", false}}, "Straße", "Strasse"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(appliquer_substitutions(c.texte, c.regles), c.attendu);
  }
}

TEST(Substitutions, SansRegleLeTexteResteTel) {
  EXPECT_EQ(appliquer_substitutions("", {{"a", "b", false}}), "");
  EXPECT_EQ(appliquer_substitutions("Texte « intact »", {}), "Texte « intact »");
}

TEST(MajusculeInitiale, Exemples) {
  struct Cas {
    std::string texte;
    std::string attendu;
  };
  const Cas cas[] = {
      {"bonjour", "Bonjour"},
      {"ça va. et toi", "Ça va. et toi"},
      {"3 pommes", "3 Pommes"},
      {"« oui »", "« Oui »"},
      {"", ""},
      {"Déjà", "Déjà"},
      {"éa", "Éa"},
      {"123 !", "123 !"},
      {"ßa", "SSa"},
      {"\u0149a", "\u02BCNa"},               // ŉ: two characters in upper case
      {"\u01C6a", "\u01C4a"},                // ǆ: upper case, not title case
      {I_POINT + std::string("a"), I_POINT + std::string("a")},
      // The first alphabetic character is the one taken, even without an upper-case form.
      {"\u00AAbc", "\u00AAbc"},
      {"\u05D0bc", "\u05D0bc"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(majuscule_initiale(c.texte), c.attendu);
  }
}

TEST(TypographieFrancaise, Exemples) {
  struct Cas {
    std::string texte;
    std::string attendu;
  };
  const Cas cas[] = {
      {"Il a dit « bonjour » !", "Il a dit «~bonjour~»~!"},
      {"«Salut»", "«~Salut~»"},
      {"«~Salut~»", "«~Salut~»"},
      {"Bonjour !", "Bonjour~!"},
      {"Bonjour  !", "Bonjour~!"},
      {"Bonjour!", "Bonjour~!"},
      {"Bonjour~!", "Bonjour~!"},
      {"Bonjour ~ !", "Bonjour~!"},
      {"Quoi?!", "Quoi~?!"},
      {"Oui!Non", "Oui!Non"},
      {"Il est 10:30.", "Il est 10:30."},
      {"Heure:12", "Heure:12"},
      {"C:\\dossier", "C:\\dossier"},
      {"http://exemple.fr", "http://exemple.fr"},
      {"Note: voir", "Note~: voir"},
      {"Ah ; bon", "Ah~; bon"},
      {"« Quoi ? »", "«~Quoi~?~»"},
      {"« oui », dit-il", "«~oui », dit-il"},
      {"« oui ». Puis", "«~oui ». Puis"},
      {"!", "!"},
      {"! Oui", "! Oui"},
      {"Vrai ?)", "Vrai~?)"},
      {"Il dit \"non!\"", "Il dit \"non~!\""},
      {"Quoi ?\nRien", "Quoi~?\nRien"},
      {"Quoi?\u2009non", "Quoi~?\u2009non"},  // any Unicode white space after the mark
      {"Oui\t!", "Oui\t~!"},                   // only spaces and no-break spaces are removed before it
      {"1:2", "1:2"},
      {"a:", "a~:"},
      {"dit «", "dit «"},
      {"«»", "«~»"},
      {"", ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(typographie_francaise(nb(c.texte)), nb(c.attendu));
  }
}

TEST(TypographieFrancaise, NInsereJamaisDEspaceFineInsecable) {
  const auto resultat = typographie_francaise("« a » b ! c ? d ; e : f");
  EXPECT_EQ(resultat.find("\u202F"), std::string::npos);
  EXPECT_EQ(resultat, nb("«~a~» b~! c~? d~; e~: f"));
}

TEST(AssemblageFinal, Exemples) {
  struct Cas {
    std::string texte;
    bool leading_space;
    bool auto_enter;
    std::string attendu;
  };
  const Cas cas[] = {
      {"Bonjour.", true, true, " Bonjour.\n"},
      {"Bonjour.", true, false, " Bonjour."},
      {"Bonjour.", false, true, "Bonjour.\n"},
      {"Bonjour.", false, false, "Bonjour."},
      {"", true, false, ""},
      {"", false, true, "\n"},
      {"", true, true, "\n"},
      {"", false, false, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte + (c.leading_space ? " espace" : "") + (c.auto_enter ? " entrée" : ""));
    EXPECT_EQ(assembler_texte_final(c.texte, c.leading_space, c.auto_enter), c.attendu);
  }
}

TEST(PostTraitement, EtapesDansLOrdreSelonLesReglages) {
  struct Cas {
    bool auto_capitalize;
    bool french_typography;
    std::string attendu;
  };
  // The substitution runs first, so its result is what gets the capital and the spacing.
  const Cas cas[] = {
      {true, true, "Bonjour , «~ça~» va~?"},
      {true, false, "Bonjour , « ça » va ?"},
      {false, true, "bonjour , «~ça~» va~?"},
      {false, false, "bonjour , « ça » va ?"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    Reglages reglages;
    reglages.substitutions = {{"salut", "bonjour", false}, {"Virgule", ",", false}};
    reglages.auto_capitalize = c.auto_capitalize;
    reglages.french_typography = c.french_typography;
    EXPECT_EQ(post_traiter("Salut virgule « ça » va ?", reglages), nb(c.attendu));
  }
}

TEST(PostTraitement, OctetsInvalidesRemplaces) {
  // An invalid sequence counts as one character, U+FFFD, and never splits the output.
  EXPECT_EQ(majuscule_initiale("\xFF" "abc"), "\uFFFD" "Abc");
  EXPECT_EQ(appliquer_substitutions("a\xC3", {{"a", "b", false}}), "b\uFFFD");
}

}  // namespace
}  // namespace zelto::test
