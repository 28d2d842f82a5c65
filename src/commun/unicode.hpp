#pragma once
// UTF-8 and Unicode properties shared by every module. Properties come from
// ICU so that "white space" means the Unicode White_Space property everywhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelto {

bool utf8_valide(std::string_view octets);

// Decodes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_remplacer_invalides(std::string_view octets);

bool est_espace_blanc(char32_t c);

// Trims Unicode White_Space at both ends (the input must be valid UTF-8).
std::string_view rogner(std::string_view texte);
std::string_view rogner_debut(std::string_view texte);
std::string_view rogner_fin(std::string_view texte);

// ASCII letters turned to lower case; every other byte, UTF-8 included, unchanged.
std::string minuscules_ascii(std::string_view texte);

// Number of Unicode scalar values.
std::size_t nombre_caracteres(std::string_view texte);

// Decodes the scalar value at `position` and advances it; an invalid sequence
// yields U+FFFD and advances by the bytes it spans.
char32_t lire_caractere(std::string_view texte, std::size_t& position);
void ajouter_caractere(std::string& sortie, char32_t c);

}  // namespace zelto
