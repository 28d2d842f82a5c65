/*
 * Builds the engine's prompt from the vocabulary in the settings, followed by the substitution
 * replacements that look like proper terms. The vocabulary comes first, so it has first claim on
 * the character budget and its spelling wins over a duplicate from the rules. Both sources are
 * trimmed here, and blank entries drop out.
 */
#include "dictee/invite.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "commun/unicode.hpp"

namespace zelto {

namespace {

constexpr std::size_t BUDGET = 600;
constexpr std::size_t LONGUEUR_TERME_MAX = 40;
constexpr std::size_t MOTS_MAX = 3;

bool ressemble_a_un_terme(std::string_view terme) {
  if (terme.empty() || nombre_caracteres(terme) > LONGUEUR_TERME_MAX) return false;
  std::size_t mots = 0;
  bool dans_mot = false, majuscule = false;
  for (std::size_t i = 0; i < terme.size();) {
    const char32_t c = lire_caractere(terme, i);
    const bool blanc = est_espace_blanc(c);
    // A word is counted at its first character, so several spaces in a row separate only once:
    // "Jean  Paul" gives 2.
    if (!blanc && !dans_mot) ++mots;
    dans_mot = !blanc;
    // A capital at any place is enough, accented ones included: "pH" and "Élan" pass, "bonjour"
    // does not.
    majuscule = majuscule || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
  }
  return mots <= MOTS_MAX && majuscule;
}

// Full Unicode lower-casing, without a language's tailoring.
std::string minuscules(std::string_view texte) {
  std::string resultat;
  icu::UnicodeString::fromUTF8(icu::StringPiece(texte.data(), static_cast<int32_t>(texte.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(resultat);
  return resultat;
}

}  // namespace

std::vector<std::string> entrees_vocabulaire(const std::vector<Substitution>& substitutions) {
  std::vector<std::string> termes;
  for (const auto& regle : substitutions) {
    const auto terme = rogner(regle.to);
    if (ressemble_a_un_terme(terme)) termes.emplace_back(terme);
  }
  return termes;
}

std::optional<std::string> construire_invite(const Reglages& reglages) {
  std::vector<std::string> candidats = reglages.vocabulary;
  std::ranges::move(entrees_vocabulaire(reglages.substitutions), std::back_inserter(candidats));

  std::unordered_set<std::string> deja_vus;
  std::string invite;
  std::size_t total = 0;
  for (const auto& candidat : candidats) {
    const auto terme = rogner(candidat);
    if (terme.empty()) continue;
    // The lower-cased form serves only as the key; the prompt keeps the first spelling met, so
    // "Zoé" then "ZOÉ" leaves "Zoé".
    if (!deja_vus.insert(minuscules(terme)).second) continue;
    // The 2 stands for the ", " put before every term but the first: terms of 5 and 7 characters
    // bring the total to 14.
    total += nombre_caracteres(terme) + (invite.empty() ? 0 : 2);
    // The first term over budget ends the selection, even before shorter ones.
    if (total > BUDGET) break;
    if (!invite.empty()) invite += ", ";
    invite += terme;
  }
  if (invite.empty()) return std::nullopt;
  return invite;
}

}  // namespace zelto
