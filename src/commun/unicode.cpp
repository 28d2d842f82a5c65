/*
 * Decodes, encodes, checks and trims UTF-8 through ICU. One decoding step moves a byte position
 * past a character or an ill-formed sequence; repair, trimming at the start and counting loop over
 * it. ICU's indexes are int32_t, so lengths must fit in one. Trimming returns views into the
 * caller's text, which must outlive them.
 */
#include "commun/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zelto {

// The position must lie before the end of the text. It moves by at least one byte even on invalid
// input, so the loops end.
char32_t lire_caractere(std::string_view texte, std::size_t& position) {
  const auto* s = reinterpret_cast<const uint8_t*>(texte.data());
  const auto longueur = static_cast<int32_t>(texte.size());
  auto i = static_cast<int32_t>(position);
  UChar32 c;
  U8_NEXT(s, i, longueur, c);
  position = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void ajouter_caractere(std::string& sortie, char32_t c) {
  uint8_t tampon[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool erreur = false;
  U8_APPEND(tampon, n, U8_MAX_LENGTH, static_cast<UChar32>(c), erreur);
  // Surrogates and values above U+10FFFF cannot be encoded and become U+FFFD.
  if (erreur) {
    sortie += "\xEF\xBF\xBD";
    return;
  }
  sortie.append(reinterpret_cast<const char*>(tampon), static_cast<std::size_t>(n));
}

bool utf8_valide(std::string_view octets) {
  const auto* s = reinterpret_cast<const uint8_t*>(octets.data());
  const auto longueur = static_cast<int32_t>(octets.size());
  for (int32_t i = 0; i < longueur;) {
    UChar32 c;
    U8_NEXT(s, i, longueur, c);
    // Tests ICU's negative result directly, because lire_caractere would return the same U+FFFD
    // for an error and for a genuine U+FFFD.
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_remplacer_invalides(std::string_view octets) {
  if (utf8_valide(octets)) return std::string(octets);
  std::string sortie;
  sortie.reserve(octets.size() + 8);
  for (std::size_t i = 0; i < octets.size();) ajouter_caractere(sortie, lire_caractere(octets, i));
  return sortie;
}

bool est_espace_blanc(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view rogner_debut(std::string_view texte) {
  std::size_t i = 0;
  while (i < texte.size()) {
    std::size_t suivant = i;
    if (!est_espace_blanc(lire_caractere(texte, suivant))) break;
    i = suivant;
  }
  return texte.substr(i);
}

std::string_view rogner_fin(std::string_view texte) {
  const auto* s = reinterpret_cast<const uint8_t*>(texte.data());
  auto fin = static_cast<int32_t>(texte.size());
  while (fin > 0) {
    int32_t i = fin;
    UChar32 c;
    U8_PREV(s, 0, i, c);
    // An ill-formed sequence is not white space, so trimming stops there and keeps it.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    fin = i;
  }
  return texte.substr(0, static_cast<std::size_t>(fin));
}

std::string_view rogner(std::string_view texte) { return rogner_fin(rogner_debut(texte)); }

std::size_t nombre_caracteres(std::string_view texte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < texte.size(); ++n) lire_caractere(texte, i);
  return n;
}

// Bytes outside A to Z stay as they are, so accented letters keep their case.
std::string minuscules_ascii(std::string_view texte) {
  std::string resultat(texte);
  for (char& c : resultat)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return resultat;
}

}  // namespace zelto
