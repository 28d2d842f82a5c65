#pragma once
// What happens to a transcription before it is typed: the user's substitution
// rules, a capital first letter, French spacing around punctuation, then an
// optional leading space and Enter. Pure text operations on UTF-8 texts,
// working character by character on Unicode scalar values; they cannot fail.
#include <string>
#include <string_view>
#include <vector>

#include "reglages/reglages.hpp"

namespace zelto {

// Each rule applies to the result of the one before; an empty `from` is skipped.
std::string appliquer_substitutions(std::string_view texte, const std::vector<Substitution>& substitutions);

// The first alphabetic character of the whole text in upper case.
std::string majuscule_initiale(std::string_view texte);

// No-break spaces before ! ? ; : » and inside « ».
std::string typographie_francaise(std::string_view texte);

// The text that is typed: a leading space when asked and the text is not
// empty, and a final line break (typed as Enter) when asked.
std::string assembler_texte_final(std::string_view texte_traite, bool leading_space, bool auto_enter);

// Substitutions, then capitalisation and typography as the settings say: the
// processed text, before the final assembly.
std::string post_traiter(std::string_view texte, const Reglages& reglages);

}  // namespace zelto
