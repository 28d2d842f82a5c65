/*
 * Rewrites a text by substitution rules, an initial capital and French spacing, then adds the
 * optional leading space and final newline. The three rewriting steps work on UTF-32, where one
 * index is one character, between a single decoding and a single encoding. post_traiter chains
 * them in that order, while the other entry points each run one step alone. The final assembly
 * works on the encoded bytes and is a separate call.
 */
#include "texte/post_traitement.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "commun/unicode.hpp"

namespace zelto {

namespace {

constexpr char32_t ESPACE = U' ';
constexpr char32_t ESPACE_INSECABLE = U'\u00A0';
constexpr char32_t GUILLEMET_OUVRANT = U'\u00AB';
constexpr char32_t GUILLEMET_FERMANT = U'\u00BB';
constexpr char32_t AUCUN = 0xFFFFFFFF;  // past either end of the text

void decoder(std::string_view texte, std::u32string& sortie) {
  sortie.clear();
  for (std::size_t i = 0; i < texte.size();) sortie += lire_caractere(texte, i);
}

std::u32string decoder(std::string_view texte) {
  std::u32string sortie;
  sortie.reserve(texte.size());
  decoder(texte, sortie);
  return sortie;
}

std::string encoder(const std::u32string& texte) {
  std::string sortie;
  sortie.reserve(texte.size() + texte.size() / 4);
  for (char32_t c : texte) ajouter_caractere(sortie, c);
  return sortie;
}

enum class Casse { Minuscules, Majuscules };

// Full case mapping of the whole sequence, language-independent (root locale),
// so that one character may become several and final sigma follows its context.
std::u32string changer_casse(const std::u32string& texte, Casse casse) {
  if (texte.empty()) return {};
  UErrorCode erreur = U_ZERO_ERROR;
  // A character takes at most two UTF-16 units, so this conversion cannot run out of room.
  std::u16string source(texte.size() * 2, u'\0');
  int32_t longueur_source = 0;
  u_strFromUTF32(source.data(), static_cast<int32_t>(source.size()), &longueur_source,
                 reinterpret_cast<const UChar32*>(texte.data()), static_cast<int32_t>(texte.size()), &erreur);
  if (U_FAILURE(erreur)) return texte;

  const auto convertir = [&](std::u16string& cible) {
    // ICU functions return at once when the code passed in already holds a failure, so the second
    // attempt needs this reset after an overflow.
    erreur = U_ZERO_ERROR;
    const auto appel = casse == Casse::Minuscules ? u_strToLower : u_strToUpper;
    return appel(cible.data(), static_cast<int32_t>(cible.size()), source.data(), longueur_source, "", &erreur);
  };
  // Case mappings grow a text by at most three times.
  std::u16string cible(static_cast<std::size_t>(longueur_source) * 3 + 4, u'\0');
  int32_t longueur_cible = convertir(cible);
  if (erreur == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length needed, so one retry is enough.
    cible.resize(static_cast<std::size_t>(longueur_cible));
    longueur_cible = convertir(cible);
  }
  if (U_FAILURE(erreur)) return texte;

  std::u32string sortie(static_cast<std::size_t>(longueur_cible), U'\0');
  int32_t longueur_sortie = 0;
  erreur = U_ZERO_ERROR;
  u_strToUTF32(reinterpret_cast<UChar32*>(sortie.data()), static_cast<int32_t>(sortie.size()), &longueur_sortie,
               cible.data(), longueur_cible, &erreur);
  if (U_FAILURE(erreur)) return texte;
  sortie.resize(static_cast<std::size_t>(longueur_sortie));
  return sortie;
}

constexpr char32_t I_POINT_SUSCRIT = U'\u0130';  // lower-cases to two characters
constexpr char32_t SIGMA_MAJUSCULE = U'\u03A3';  // lower-cases by its context

// Without these two characters a text's full lower case, in the root locale,
// is each character's own simple lower case: one for one, without context.
bool casse_simple(std::u32string_view texte) {
  for (const char32_t c : texte)
    if (c == I_POINT_SUSCRIT || c == SIGMA_MAJUSCULE) return false;
  return true;
}

void ajouter_minuscules_simples(std::u32string_view texte, std::u32string& sortie) {
  for (const char32_t c : texte) {
    if (c < 0x80)
      sortie += c >= U'A' && c <= U'Z' ? c + 32 : c;
    else
      sortie += static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  }
}

// Applies the rules one after the other on buffers that serve every rule: a
// rule that matches nothing copies nothing, and the lower-cased text is
// carried along from rule to rule instead of being made again for each.
class Substitution32 {
 public:
  // simple_ is computed from the member, not from the parameter, which has been moved from by
  // then; texte_ must therefore stay declared before simple_.
  explicit Substitution32(std::u32string texte) : texte_(std::move(texte)), simple_(casse_simple(texte_)) {}

  void appliquer(const Substitution& regle) {
    // An empty pattern matches everywhere without moving `debut` forward, so the loop in remplacer
    // would not end.
    if (regle.from.empty()) return;
    decoder(regle.to, vers_);
    if (regle.case_sensitive) {
      decoder(regle.from, motif_);
      remplacer(texte_);
      return;
    }
    motif_ = changer_casse(decoder(regle.from), Casse::Minuscules);
    if (!minuscules_a_jour_) {
      if (simple_) {
        minuscules_.clear();
        ajouter_minuscules_simples(texte_, minuscules_);
      } else {
        minuscules_ = changer_casse(texte_, Casse::Minuscules);
      }
      minuscules_a_jour_ = true;
    }
    // Positions of the lower-cased text must match the original's one for one.
    if (minuscules_.size() != texte_.size()) return;
    remplacer(minuscules_);
  }

  std::u32string resultat() && { return std::move(texte_); }

 private:
  // Every non-overlapping occurrence of `motif_` in `cherche` (the text, or
  // its lower case), from the left, replaced by `vers_`; the rest is copied
  // from the text.
  void remplacer(const std::u32string& cherche) {
    std::size_t position = cherche.find(motif_);
    if (position == std::u32string::npos) return;
    const bool vers_simple = casse_simple(vers_);
    // The lower case can be patched piece by piece only while it is current and neither the text
    // nor the replacement holds a context-dependent or growing character; otherwise the next rule
    // that ignores case makes it again.
    const bool suivre = minuscules_a_jour_ && simple_ && vers_simple;
    if (suivre) {
      vers_minuscules_.clear();
      ajouter_minuscules_simples(vers_, vers_minuscules_);
      minuscules_suivantes_.clear();
    }
    suivant_.clear();
    std::size_t debut = 0;
    while (position != std::u32string::npos) {
      suivant_.append(texte_, debut, position - debut);
      suivant_ += vers_;
      if (suivre) {
        minuscules_suivantes_.append(minuscules_, debut, position - debut);
        minuscules_suivantes_ += vers_minuscules_;
      }
      // The search resumes after the match in the old text, so inserted text is not matched again
      // by the same rule: "a" to "aa" turns "aba" into "aabaa" and stops.
      debut = position + motif_.size();
      position = cherche.find(motif_, debut);
    }
    suivant_.append(texte_, debut);
    // Swapped only after the loop, because `cherche` refers to texte_ or minuscules_ itself and
    // positions are relative to their old content.
    texte_.swap(suivant_);
    if (suivre) {
      minuscules_suivantes_.append(minuscules_, debut);
      minuscules_.swap(minuscules_suivantes_);
    } else {
      minuscules_a_jour_ = false;
      // A simple text stays simple exactly when the replacement is simple. A text that was not
      // must be scanned again, since the rule may have removed its last special character.
      simple_ = simple_ ? vers_simple : casse_simple(texte_);
    }
  }

  std::u32string texte_;
  bool simple_;                // see casse_simple
  std::u32string minuscules_;  // the text's full lower case, when up to date
  bool minuscules_a_jour_ = false;
  std::u32string suivant_, minuscules_suivantes_, motif_, vers_, vers_minuscules_;
};

std::u32string substituer(std::u32string texte, const std::vector<Substitution>& substitutions) {
  Substitution32 travail(std::move(texte));
  for (const auto& regle : substitutions) travail.appliquer(regle);
  return std::move(travail).resultat();
}

// Capitalises the first alphabetic character, wherever it stands: "3 chats" becomes "3 Chats". The
// mapping may give several characters ("ß" becomes "SS"), hence a replacement in the string rather
// than an assignment.
std::u32string capitaliser(std::u32string texte) {
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(texte[i]), UCHAR_ALPHABETIC)) continue;
    texte.replace(i, 1, changer_casse(std::u32string(1, texte[i]), Casse::Majuscules));
    break;
  }
  return texte;
}

// The opening guillemet is absent because its space goes after it, not before.
bool est_ponctuation_haute(char32_t c) {
  return c == U'!' || c == U'?' || c == U';' || c == U':' || c == GUILLEMET_FERMANT;
}

bool est_chiffre_ascii(char32_t c) { return c >= U'0' && c <= U'9'; }

std::u32string espacer(const std::u32string& texte) {
  const std::size_t n = texte.size();
  std::u32string sortie;
  sortie.reserve(n + n / 8 + 2);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = texte[i];
    const char32_t precedent = i > 0 ? texte[i - 1] : AUCUN;
    const char32_t suivant = i + 1 < n ? texte[i + 1] : AUCUN;

    if (c == GUILLEMET_OUVRANT) {
      sortie += c;
      // An ordinary space here is copied by the next turn and made non-breaking by the last loop,
      // so it is not doubled.
      if (suivant != AUCUN && suivant != ESPACE && suivant != ESPACE_INSECABLE) sortie += ESPACE_INSECABLE;
      continue;
    }
    if (!est_ponctuation_haute(c)) {
      sortie += c;
      continue;
    }
    // Left as they are: a mark opening the text, one already preceded by a no-break space, times
    // such as "10:30", "://" and drive paths, and the later marks of a run, so that "?!" stays
    // together.
    const bool laisser = i == 0 || precedent == ESPACE_INSECABLE ||
                         (c == U':' && est_chiffre_ascii(precedent) && est_chiffre_ascii(suivant)) ||
                         (c == U':' && (suivant == U'/' || suivant == U'\\')) || precedent == U'!' ||
                         precedent == U'?' || precedent == U';' || precedent == U':';
    // A mark followed by a letter or digit gets no space, which keeps "page?id=3" whole. AUCUN is
    // tested first, so est_espace_blanc receives real characters only.
    const bool espacer_avant =
        !laisser && (suivant == AUCUN || est_espace_blanc(suivant) || suivant == U'!' || suivant == U'"' ||
                     suivant == U')' || suivant == U';' || suivant == U'?' || suivant == GUILLEMET_FERMANT);
    // Spaces already copied are removed first: "Oui", two spaces and "!" end up with one no-break
    // space. Tabs and newlines are kept.
    if (espacer_avant) {
      while (!sortie.empty() && (sortie.back() == ESPACE || sortie.back() == ESPACE_INSECABLE)) sortie.pop_back();
      sortie += ESPACE_INSECABLE;
    }
    sortie += c;
  }
  // Written as k + 1 < size because size() - 1 would wrap around on an empty text.
  for (std::size_t k = 0; k + 1 < sortie.size(); ++k) {
    if (sortie[k] == GUILLEMET_OUVRANT && sortie[k + 1] == ESPACE) sortie[k + 1] = ESPACE_INSECABLE;
  }
  return sortie;
}

}  // namespace

std::string appliquer_substitutions(std::string_view texte, const std::vector<Substitution>& substitutions) {
  return encoder(substituer(decoder(texte), substitutions));
}

std::string majuscule_initiale(std::string_view texte) { return encoder(capitaliser(decoder(texte))); }

std::string typographie_francaise(std::string_view texte) { return encoder(espacer(decoder(texte))); }

std::string assembler_texte_final(std::string_view texte_traite, bool leading_space, bool auto_enter) {
  std::string sortie;
  sortie.reserve(texte_traite.size() + 2);
  // An empty text gets no leading space, but auto_enter still yields a lone newline.
  if (leading_space && !texte_traite.empty()) sortie += ' ';
  sortie += texte_traite;
  if (auto_enter) sortie += '\n';
  return sortie;
}

// Substitutions come first so that the text they insert is capitalised and spaced too: a rule
// producing "?" gets its no-break space like a typed one.
std::string post_traiter(std::string_view texte, const Reglages& reglages) {
  auto courant = substituer(decoder(texte), reglages.substitutions);
  if (reglages.auto_capitalize) courant = capitaliser(std::move(courant));
  if (reglages.french_typography) courant = espacer(courant);
  return encoder(courant);
}

}  // namespace zelto
