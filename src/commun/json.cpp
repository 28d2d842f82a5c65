/*
 * Turns values into JSON text in two layers. Float formatting splits a number into sign, digits
 * and decimal exponent, then lays these out in plain or exponent notation. The writer appends to
 * one string, while a stack of flags, one per open container, decides on commas and line breaks.
 * Keys and values pass through avant_valeur first, so calls must follow document order: a key,
 * then its value, and a closing call for each opened container.
 */
#include "commun/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelto {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2... × 10^exposant.
struct Chiffres {
  bool negatif = false;
  std::string chiffres;  // without leading or trailing zeros; "0" for zero
  int exposant = 0;      // position of the decimal point after the first digit
};

// The value must be finite, since the parsing relies on an 'e' that "inf" and "nan" lack. For
// example 150 is printed as "1.5e+02" and gives the digits "15" with exposant 3; 0.05 is printed
// as "5e-02" and gives "5" with exposant -1.
Chiffres decomposer(float valeur) {
  Chiffres resultat;
  char tampon[64];
  auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, valeur, std::chars_format::scientific);
  (void)erreur;
  std::string_view texte(tampon, static_cast<std::size_t>(fin - tampon));
  if (!texte.empty() && texte.front() == '-') {
    resultat.negatif = true;
    texte.remove_prefix(1);
  }
  const auto e = texte.find('e');
  std::string_view mantisse = texte.substr(0, e);
  int exposant = 0;
  // std::from_chars accepts a minus sign but no plus, so the '+' has to be stepped over by hand.
  std::from_chars(texte.data() + e + 1 + (texte[e + 1] == '+' ? 1 : 0), texte.data() + texte.size(), exposant);
  for (char c : mantisse)
    if (c != '.') resultat.chiffres += c;
  while (resultat.chiffres.size() > 1 && resultat.chiffres.back() == '0') resultat.chiffres.pop_back();
  // mantissa d.ddd × 10^exposant: the point sits after 1 + exposant digits.
  resultat.exposant = exposant + 1;
  if (resultat.chiffres == "0") resultat.exposant = 1;
  return resultat;
}

// The point falls before, after or inside the digits: "5" with exposant -1 gives 0.05, "15" with 3
// gives 150, and "15" with 1 gives 1.5.
std::string en_decimal(const Chiffres& c) {
  std::string sortie = c.negatif ? "-" : "";
  const int n = static_cast<int>(c.chiffres.size());
  if (c.exposant <= 0) {
    sortie += "0.";
    sortie.append(static_cast<std::size_t>(-c.exposant), '0');
    sortie += c.chiffres;
  } else if (c.exposant >= n) {
    sortie += c.chiffres;
    sortie.append(static_cast<std::size_t>(c.exposant - n), '0');
  } else {
    sortie += c.chiffres.substr(0, static_cast<std::size_t>(c.exposant));
    sortie += '.';
    sortie += c.chiffres.substr(static_cast<std::size_t>(c.exposant));
  }
  return sortie;
}

}  // namespace

std::string texte_flottant_decimal(float valeur) { return en_decimal(decomposer(valeur)); }

std::string texte_flottant_json(float valeur) {
  const Chiffres c = decomposer(valeur);
  const int n = static_cast<int>(c.chiffres.size());
  // Plain notation up to 13 integer digits or 5 zeros after the point; an
  // exponent beyond (1e-7, 1.5e30).
  if (c.exposant > -6 && c.exposant <= 13) {
    std::string sortie = en_decimal(c);
    // With exposant at or above n, en_decimal wrote no point, so a whole value such as 150 becomes
    // 150.0.
    if (c.exposant >= n) sortie += ".0";
    return sortie;
  }
  std::string sortie = c.negatif ? "-" : "";
  sortie += c.chiffres.substr(0, 1);
  if (n > 1) {
    sortie += '.';
    sortie += c.chiffres.substr(1);
  }
  sortie += 'e';
  // One digit stands before the point here and none in Chiffres, hence the difference of one:
  // exposant -6 is written as e-7.
  sortie += std::to_string(c.exposant - 1);
  return sortie;
}

std::string chaine_json(std::string_view valeur) {
  std::string sortie;
  sortie.reserve(valeur.size() + 2);
  sortie += '"';
  for (char c : valeur) {
    switch (c) {
      case '"': sortie += "\\\""; break;
      case '\\': sortie += "\\\\"; break;
      case '\b': sortie += "\\b"; break;
      case '\t': sortie += "\\t"; break;
      case '\n': sortie += "\\n"; break;
      case '\f': sortie += "\\f"; break;
      case '\r': sortie += "\\r"; break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative and get escaped as control characters. They are copied unchanged instead.
        if (static_cast<unsigned char>(c) < 0x20) {
          char tampon[8];
          std::snprintf(tampon, sizeof tampon, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          sortie += tampon;
        } else {
          sortie += c;
        }
    }
  }
  sortie += '"';
  return sortie;
}

// A value that follows its key takes no separator, because the key already placed it. At the top
// level there is none either. Otherwise a comma precedes all but the first element, and the pretty
// form indents by two spaces per open container.
void EcrivainJson::avant_valeur() {
  if (apres_cle_) {
    apres_cle_ = false;
    return;
  }
  if (vides_.empty()) return;
  if (!vides_.back()) sortie_ += ',';
  vides_.back() = false;
  if (joli_) {
    sortie_ += '\n';
    sortie_.append(vides_.size() * 2, ' ');
  }
}

// Needs an open container. Popping before the indentation aligns the closing sign with the line
// that opened it; an empty container closes at once, as [] or {}.
void EcrivainJson::fin_conteneur(char fermant) {
  const bool vide = vides_.back();
  vides_.pop_back();
  if (joli_ && !vide) {
    sortie_ += '\n';
    sortie_.append(vides_.size() * 2, ' ');
  }
  sortie_ += fermant;
}

EcrivainJson& EcrivainJson::debut_objet() {
  avant_valeur();
  sortie_ += '{';
  // Pushed after avant_valeur, whose comma and indentation belong to the enclosing container.
  vides_.push_back(true);
  return *this;
}

EcrivainJson& EcrivainJson::fin_objet() {
  fin_conteneur('}');
  return *this;
}

EcrivainJson& EcrivainJson::debut_tableau() {
  avant_valeur();
  sortie_ += '[';
  vides_.push_back(true);
  return *this;
}

EcrivainJson& EcrivainJson::fin_tableau() {
  fin_conteneur(']');
  return *this;
}

EcrivainJson& EcrivainJson::cle(std::string_view nom) {
  avant_valeur();
  sortie_ += chaine_json(nom);
  sortie_ += joli_ ? ": " : ":";
  // Set last, since avant_valeur treats the key itself as an element and would consume the flag.
  apres_cle_ = true;
  return *this;
}

EcrivainJson& EcrivainJson::texte(std::string_view valeur) {
  avant_valeur();
  sortie_ += chaine_json(valeur);
  return *this;
}

EcrivainJson& EcrivainJson::entier(std::uint64_t valeur) {
  avant_valeur();
  sortie_ += std::to_string(valeur);
  return *this;
}

EcrivainJson& EcrivainJson::flottant(float valeur) {
  avant_valeur();
  // JSON has no notation for infinity or NaN, so they become null.
  sortie_ += std::isfinite(valeur) ? texte_flottant_json(valeur) : "null";
  return *this;
}

EcrivainJson& EcrivainJson::booleen(bool valeur) {
  avant_valeur();
  sortie_ += valeur ? "true" : "false";
  return *this;
}

EcrivainJson& EcrivainJson::nul() {
  avant_valeur();
  sortie_ += "null";
  return *this;
}

// The text is neither checked nor indented again, so it keeps its own layout inside a pretty
// document.
EcrivainJson& EcrivainJson::brut(std::string_view json) {
  avant_valeur();
  sortie_ += json;
  return *this;
}

}  // namespace zelto
