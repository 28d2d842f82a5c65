/*
 * Checks trimming, UTF-8 validation, repair and character counting on short literals; the two
 * tests share no state.
 */
#include <gtest/gtest.h>

#include "commun/unicode.hpp"

namespace zelto {
namespace {

TEST(Unicode, RognageSelonWhiteSpace) {
  const std::pair<std::string, std::string> cas[] = {
      {"", ""},
      {" \t\n\r ", ""},
      {"\u00a0\u2003texte\u3000\u0085", "texte"},
      {"  a b  ", "a b"},
      {"\u200bmot\u200b", "\u200bmot\u200b"},  // zero width space is not White_Space
      {"\xff ", "\xff"},
  };
  for (const auto& [entree, attendu] : cas) EXPECT_EQ(rogner(entree), attendu) << entree;
}

TEST(Unicode, Utf8) {
  EXPECT_TRUE(utf8_valide("été «\u00a0»"));
  EXPECT_FALSE(utf8_valide("a\xff"));
  EXPECT_FALSE(utf8_valide("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(utf8_valide("\xc0\xaf"));      // overlong
  EXPECT_EQ(utf8_remplacer_invalides("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(nombre_caracteres("été"), 3u);
  // The emoji is four bytes in UTF-8, so counting bytes would give 5; the expected 2 shows that
  // code points are counted.
  EXPECT_EQ(nombre_caracteres("🎤x"), 2u);
}

}  // namespace
}  // namespace zelto
