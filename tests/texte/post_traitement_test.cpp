// Substitutions, capitalisation, French typography and the final assembly.
// In the tables '~' stands for a no-break space (U+00A0).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "commun/unicode.hpp"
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
      {{{"paris", "Paris", false}},
       std::string(I_POINT) + "stanbul et paris",
       std::string(I_POINT) + "stanbul et paris"},
      {{{"paris", "Paris", true}},
       std::string(I_POINT) + "stanbul et paris",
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

// The rule as written, each rule lower-casing the whole text again: the
// reference for the buffers that the substitutions carry from rule to rule.
std::u16string utf16(const std::string& texte) {
  std::u16string sortie;
  for (std::size_t i = 0; i < texte.size();) {
    const char32_t c = lire_caractere(texte, i);
    if (c >= 0x10000) {
      sortie += static_cast<char16_t>(0xD7C0 + (c >> 10));
      sortie += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      sortie += static_cast<char16_t>(c);
    }
  }
  return sortie;
}

std::u32string caracteres(const std::string& texte) {
  std::u32string sortie;
  for (std::size_t i = 0; i < texte.size();) sortie += lire_caractere(texte, i);
  return sortie;
}

std::string utf8(const std::u32string& texte) {
  std::string sortie;
  for (const char32_t c : texte) ajouter_caractere(sortie, c);
  return sortie;
}

std::u32string minuscules_icu(const std::string& texte) {
  const std::u16string source = utf16(texte);
  std::u16string cible(source.size() * 3 + 4, u'\0');
  UErrorCode erreur = U_ZERO_ERROR;
  const int32_t n = u_strToLower(cible.data(), static_cast<int32_t>(cible.size()), source.data(),
                                 static_cast<int32_t>(source.size()), "", &erreur);
  EXPECT_TRUE(U_SUCCESS(erreur));
  std::string octets;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(cible.data(), i, n, c);
    ajouter_caractere(octets, static_cast<char32_t>(c));
  }
  return caracteres(octets);
}

std::string substitutions_reference(std::string texte, const std::vector<Substitution>& regles) {
  for (const auto& regle : regles) {
    if (regle.from.empty()) continue;
    const std::u32string source = caracteres(texte);
    const std::u32string cherche = regle.case_sensitive ? source : minuscules_icu(texte);
    const std::u32string motif = regle.case_sensitive ? caracteres(regle.from) : minuscules_icu(regle.from);
    if (cherche.size() != source.size()) continue;
    std::u32string sortie;
    for (std::size_t i = 0; i < source.size();) {
      if (cherche.compare(i, motif.size(), motif) == 0) {
        sortie += caracteres(regle.to);
        i += motif.size();
      } else {
        sortie += source[i++];
      }
    }
    texte = utf8(sortie);
  }
  return texte;
}

TEST(Substitutions, CommeLaRegleEcriteSurDesTextesAuHasard) {
  // Letters whose lower case is special: several characters (U+0130), by
  // context (final sigma), outside ASCII (Kelvin sign, capital sharp s,
  // Deseret), or identical in lower case (ß, ς); and a combining dot.
  const std::vector<std::string> alphabet = {"a",          "A",          "b",      "B",      " ", "é",
                                             "É",          "ß",          "\u1E9E", "\u212A", "k", "\u03A3",
                                             "\u03C3",     "\u03C2",     "\u0391", "\u0130", "i", "\u0307",
                                             "\U00010400", "\U00010428", "\u01C5", "\u00A0", "."};
  std::mt19937 alea(7);
  const auto mot = [&](std::size_t max) {
    std::string s;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, max)(alea); n > 0; --n)
      s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(alea)];
    return s;
  };
  for (int cas = 0; cas < 4000; ++cas) {
    const std::string texte = mot(30);
    std::vector<Substitution> regles;
    for (int r = std::uniform_int_distribution<int>(1, 6)(alea); r > 0; --r)
      regles.push_back({mot(2), mot(3), std::bernoulli_distribution(0.3)(alea)});
    const auto attendu = substitutions_reference(texte, regles);
    ASSERT_EQ(appliquer_substitutions(texte, regles), attendu) << "cas " << cas << " : " << texte;
  }
}

// What the substitutions rely on to carry the lower case from rule to rule:
// in the root locale, a character's full lower case is its simple lower case,
// U+0130 and U+03A3 apart.
TEST(Substitutions, MinusculeCompleteEgaleMinusculeSimpleSaufDeuxCaracteres) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x130 || c == 0x3A3) continue;
    UChar source[3] = {u'a', 0, 0};
    int32_t longueur = 1;
    U16_APPEND_UNSAFE(source, longueur, c);
    UChar cible[16];
    UErrorCode erreur = U_ZERO_ERROR;
    const int32_t n = u_strToLower(cible, 16, source, longueur, "", &erreur);
    UChar attendu[3] = {u'a', 0, 0};
    int32_t longueur_attendue = 1;
    U16_APPEND_UNSAFE(attendu, longueur_attendue, u_tolower(c));
    ASSERT_TRUE(U_SUCCESS(erreur));
    ASSERT_EQ(std::u16string_view(cible, static_cast<std::size_t>(n)),
              std::u16string_view(attendu, static_cast<std::size_t>(longueur_attendue)))
        << std::hex << c;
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
      {"\u0149a", "\u02BCNa"},  // ŉ: two characters in upper case
      {"\u01C6a", "\u01C4a"},   // ǆ: upper case, not title case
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
      {"Oui\t!", "Oui\t~!"},                  // only spaces and no-break spaces are removed before it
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
  EXPECT_EQ(majuscule_initiale("\xFF"
                               "abc"),
            "\uFFFD"
            "Abc");
  EXPECT_EQ(appliquer_substitutions("a\xC3", {{"a", "b", false}}), "b\uFFFD");
}

}  // namespace
}  // namespace zelto::test
