/*
 * Pulls JSON one value at a time out of raw text or an already parsed nlohmann tree, throwing at
 * the first break of grammar or type. A typed reader looks at genre(), which consumes nothing,
 * then takes the pending value with the matching call. Containers are opened with objet_debut() or
 * tableau_debut() and stepped with cle() or element() until these report the end, which also
 * closes them. The text side keeps a byte cursor and one flag per open container; the tree side
 * keeps a pointer to the pending value and a stack of iterators.
 */
#include "reglages/lecture_json.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "commun/json.hpp"
#include "commun/unicode.hpp"

namespace zelto {

namespace {

bool chiffre(int c) { return c >= '0' && c <= '9'; }

// The decimal point must not follow the user's locale (the desktop sets it).
float flottant_c(const std::string& texte) {
  // Built once, on the first call, and kept for the life of the process.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // Goes from decimal digits to float in one rounding; passing through double could round twice
  // and land on a neighbouring float.
  return ::strtof_l(texte.c_str(), nullptr, c);
}

// double → float with IEEE rounding, infinite beyond the float range (a plain
// cast of an out-of-range double is undefined).
float vers_f32(double valeur) {
  // The halfway point itself counts as out of range, since a tie rounds to the even neighbour,
  // here 2^128. NaN and the infinities skip the test and are cast as they are.
  constexpr double limite = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  constexpr float infini = std::numeric_limits<float>::infinity();
  if (std::isfinite(valeur) && std::fabs(valeur) >= limite) return valeur > 0 ? infini : -infini;
  return static_cast<float>(valeur);
}

// A value quoted in an error keeps its first 60 characters: a field of the
// wrong type may hold megabytes, and the error becomes one diagnostic line.
std::string extrait(std::string_view valeur) {
  constexpr std::size_t MAXIMUM = 60;
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < valeur.size(); ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx, so only the other bytes start a character.
    // Cutting just before the 61st start never splits one, and a text of exactly 60 characters
    // comes back whole, without the ellipsis.
    const bool debut_de_caractere = (static_cast<unsigned char>(valeur[i]) & 0xC0) != 0x80;
    if (debut_de_caractere && caracteres++ == MAXIMUM) return std::string(valeur.substr(0, i)) + "…";
  }
  return std::string(valeur);
}

// Accepts whole numbers from 0 to Maximum. With the u32 maximum, 4294967295 passes, while
// 4294967296 and -1 are invalid values and 1.0 is an invalid type.
template <std::uint64_t Maximum>
std::uint64_t lire_entier(SourceJson& source, std::string_view type) {
  if (source.genre() != GenreJson::Nombre) source.type_invalide(type);
  const NombreJson n = source.nombre();
  if (n.sorte == NombreJson::Sorte::Reel)
    source.echouer(fmt::format("invalid type: floating point `{}`, expected {}", extrait(n.texte), type));
  // The flags must be tested along with the range: positif stays 0 for a negative or overflowing
  // number, which would otherwise be accepted as zero.
  if (n.sorte == NombreJson::Sorte::Negatif || n.hors_limites || n.positif > Maximum)
    source.echouer(fmt::format("invalid value: integer `{}`, expected {}", extrait(n.texte), type));
  return n.positif;
}

}  // namespace

// ---- common to both sources

void SourceJson::echouer(std::string_view message) { throw ErreurLectureJson(std::string(message) + position()); }

// Keeps its own stack of open containers instead of recursing, so deep nesting costs heap and not
// call stack. For {"a":[1]} it opens the object, gets the key, opens the array, consumes 1, then
// pops the array and the object as each reports its end.
void SourceJson::sauter() {
  std::vector<bool> ouverts;  // true: object
  auto entrer = [&] {
    switch (genre()) {
      case GenreJson::Objet:
        objet_debut();
        ouverts.push_back(true);
        break;
      case GenreJson::Tableau:
        tableau_debut();
        ouverts.push_back(false);
        break;
      case GenreJson::Chaine: chaine(); break;
      case GenreJson::Nombre: nombre(); break;
      case GenreJson::Booleen: booleen(); break;
      case GenreJson::Nul: nul(); break;
    }
  };
  entrer();
  while (!ouverts.empty()) {
    // Both calls leave the next value pending when they succeed, and close the container when they
    // do not, so the pop below stays in step with the source.
    const bool encore = ouverts.back() ? cle().has_value() : element();
    if (encore)
      entrer();
    else
      ouverts.pop_back();
  }
}

// The value is consumed before the throw, so in text the position falls just after a scalar, or
// just after the opening bracket of a container. A malformed scalar raises its own syntax error
// first.
void SourceJson::type_invalide(std::string_view attendu) {
  std::string inattendu;
  switch (genre()) {
    case GenreJson::Chaine: inattendu = "string " + chaine_json(extrait(chaine())); break;
    case GenreJson::Nombre: {
      const NombreJson n = nombre();
      inattendu =
          fmt::format("{} `{}`", n.sorte == NombreJson::Sorte::Reel ? "floating point" : "integer", extrait(n.texte));
      break;
    }
    case GenreJson::Booleen: inattendu = booleen() ? "boolean `true`" : "boolean `false`"; break;
    case GenreJson::Nul:
      nul();
      inattendu = "null";
      break;
    case GenreJson::Tableau:
      tableau_debut();
      inattendu = "sequence";
      break;
    case GenreJson::Objet:
      objet_debut();
      inattendu = "map";
      break;
  }
  echouer(fmt::format("invalid type: {}, expected {}", inattendu, attendu));
}

// The loop skips before it asks, because one element is already pending. With 3 read out of 5, it
// skips the fourth and fifth and reports length 5. A syntax error in the rest of the array is
// thrown instead of the length.
void SourceJson::trop_d_elements(std::size_t deja_lus) {
  std::size_t total = deja_lus;
  do {
    sauter();
    ++total;
  } while (element());
  echouer(fmt::format("invalid length {}, expected fewer elements in array", total));
}

std::string lire_texte_json(SourceJson& source) {
  if (source.genre() != GenreJson::Chaine) source.type_invalide("a string");
  return source.chaine();
}

// The cast loses nothing, as the template bound has already rejected larger values.
std::uint32_t lire_u32_json(SourceJson& source) {
  return static_cast<std::uint32_t>(lire_entier<std::numeric_limits<std::uint32_t>::max()>(source, "u32"));
}

std::uint64_t lire_u64_json(SourceJson& source) {
  return lire_entier<std::numeric_limits<std::uint64_t>::max()>(source, "u64");
}

// Whole numbers are accepted too, and a number beyond the float range gives an infinity, not an
// error.
float lire_f32_json(SourceJson& source) {
  if (source.genre() != GenreJson::Nombre) source.type_invalide("f32");
  return source.nombre().f32;
}

bool lire_booleen_json(SourceJson& source) {
  if (source.genre() != GenreJson::Booleen) source.type_invalide("a boolean");
  return source.booleen();
}

// ---- text

std::string SourceTexteJson::position() const { return fmt::format(" at line {} column {}", ligne_, colonne_); }

// Does not check for the end: callers must know that a byte is left. Error paths consume the
// offending byte first, so that the reported column, counted from 1 in bytes, is that byte's own.
char SourceTexteJson::avancer() {
  const char c = texte_[position_++];
  if (c == '\n') {
    ++ligne_;
    colonne_ = 0;
  } else {
    ++colonne_;
  }
  return c;
}

int SourceTexteJson::regarder() {
  for (;;) {
    const int c = suivant();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    avancer();
  }
}

// Decides on the first byte alone and leaves it in place, so repeated calls agree. A misspelt word
// such as "tru" still counts as a boolean here and fails once it is consumed.
GenreJson SourceTexteJson::genre() {
  const int c = regarder();
  switch (c) {
    case -1: echouer("EOF while parsing a value");
    case '{': return GenreJson::Objet;
    case '[': return GenreJson::Tableau;
    case '"': return GenreJson::Chaine;
    case 't':
    case 'f': return GenreJson::Booleen;
    case 'n': return GenreJson::Nul;
    default:
      if (c == '-' || chiffre(c)) return GenreJson::Nombre;
      avancer();
      echouer("expected value");
  }
}

// Does not look past the word: in [nullx] the word is accepted, and the following element()
// rejects the x.
void SourceTexteJson::mot(std::string_view attendu) {
  for (char c : attendu) {
    if (suivant() < 0) echouer("EOF while parsing a value");
    if (avancer() != c) echouer("expected ident");
  }
}

bool SourceTexteJson::booleen() {
  const bool vrai = regarder() == 't';
  mot(vrai ? "true" : "false");
  return vrai;
}

void SourceTexteJson::nul() {
  regarder();
  mot("null");
}

// Reads exactly four hex digits of either case, so the result is at most 0xFFFF; 00e9 gives 14 *
// 16 + 9 = 233.
char32_t SourceTexteJson::quatre_chiffres() {
  char32_t valeur = 0;
  for (int i = 0; i < 4; ++i) {
    if (suivant() < 0) echouer("EOF while parsing a string");
    const char c = avancer();
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      echouer("invalid escape");
    valeur = valeur * 16 + static_cast<char32_t>(v);
  }
  return valeur;
}

std::string SourceTexteJson::chaine() {
  if (regarder() != '"') echouer("expected string");
  avancer();
  std::string resultat;
  for (;;) {
    if (suivant() < 0) echouer("EOF while parsing a string");
    const char c = avancer();
    if (c == '"') break;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII character would be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20)
      echouer("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      resultat += c;
      continue;
    }
    if (suivant() < 0) echouer("EOF while parsing a string");
    switch (const char e = avancer()) {
      case '"':
      case '\\':
      case '/': resultat += e; break;
      case 'b': resultat += '\b'; break;
      case 'f': resultat += '\f'; break;
      case 'n': resultat += '\n'; break;
      case 'r': resultat += '\r'; break;
      case 't': resultat += '\t'; break;
      case 'u': {
        char32_t point = quatre_chiffres();
        if (point >= 0xDC00 && point <= 0xDFFF) echouer("lone trailing surrogate in hex escape");
        if (point >= 0xD800 && point <= 0xDBFF) {
          if (suivant() < 0) echouer("EOF while parsing a string");
          if (avancer() != '\\') echouer("lone leading surrogate in hex escape");
          if (suivant() < 0) echouer("EOF while parsing a string");
          if (avancer() != 'u') echouer("lone leading surrogate in hex escape");
          const char32_t bas = quatre_chiffres();
          if (bas < 0xDC00 || bas > 0xDFFF) echouer("lone leading surrogate in hex escape");
          // Each half carries 10 bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          point = 0x10000 + ((point - 0xD800) << 10) + (bas - 0xDC00);
        }
        ajouter_caractere(resultat, point);
        break;
      }
      default: echouer("invalid escape");
    }
  }
  // Escapes always yield whole sequences, so checking the result checks the raw bytes.
  if (!utf8_valide(resultat)) echouer("invalid UTF-8 in string");
  return resultat;
}

// Checks the JSON grammar itself before any conversion, because strtof alone would also take forms
// such as hexadecimal or "inf".
NombreJson SourceTexteJson::nombre() {
  regarder();
  const std::size_t debut = position_;
  NombreJson n;
  auto chiffres_requis = [&] {
    if (suivant() < 0) echouer("EOF while parsing a value");
    if (!chiffre(suivant())) {
      avancer();
      echouer("invalid number");
    }
    while (chiffre(suivant())) avancer();
  };
  const bool negatif = suivant() == '-';
  if (negatif) avancer();
  // A leading zero must stand alone before the fraction or exponent: 0.5 passes, 012 does not.
  if (suivant() == '0') {
    avancer();
    if (chiffre(suivant())) {
      avancer();
      echouer("invalid number");
    }
  } else {
    chiffres_requis();
  }
  bool reel = false;
  if (suivant() == '.') {
    avancer();
    reel = true;
    chiffres_requis();
  }
  if (suivant() == 'e' || suivant() == 'E') {
    avancer();
    reel = true;
    if (suivant() == '+' || suivant() == '-') avancer();
    chiffres_requis();
  }
  n.texte = std::string(texte_.substr(debut, position_ - debut));
  n.f32 = flottant_c(n.texte);
  if (reel) {
    n.sorte = NombreJson::Sorte::Reel;
  } else if (negatif && n.texte != "-0") {  // -0 is zero, as the parsed-value reader sees it
    n.sorte = NombreJson::Sorte::Negatif;
  } else {
    // The sign of -0 is skipped because from_chars takes no minus for an unsigned type. On
    // overflow, as with 18446744073709551616, it leaves positif at 0 and only the error code
    // tells.
    const auto [fin, erreur] =
        std::from_chars(n.texte.data() + (negatif ? 1 : 0), n.texte.data() + n.texte.size(), n.positif);
    (void)fin;
    n.hors_limites = erreur != std::errc();
  }
  return n;
}

// Assumes that genre() has just reported an object. The pushed flag lets the first cle() accept a
// key without a comma, or an immediate closing brace.
void SourceTexteJson::objet_debut() {
  regarder();
  avancer();
  premiers_.push_back(true);
}

void SourceTexteJson::tableau_debut() {
  regarder();
  avancer();
  premiers_.push_back(true);
}

// The previous member's value must be consumed before this is called, or its text would be read as
// a separator.
std::optional<std::string> SourceTexteJson::cle() {
  int c = regarder();
  if (!premiers_.back()) {
    if (c == ',') {
      avancer();
      c = regarder();
      if (c == '}') {
        avancer();
        echouer("trailing comma");
      }
    } else if (c != '}') {
      if (c < 0) echouer("EOF while parsing an object");
      avancer();
      echouer("expected `,` or `}`");
    }
  }
  if (c == '}') {
    avancer();
    premiers_.pop_back();
    return std::nullopt;
  }
  // Cleared only after the test for the closing brace; from now on a comma or that brace must come
  // before anything else.
  premiers_.back() = false;
  if (c < 0) echouer("EOF while parsing an object");
  if (c != '"') {
    avancer();
    echouer("key must be a string");
  }
  std::string nom = chaine();
  c = regarder();
  if (c < 0) echouer("EOF while parsing an object");
  avancer();
  if (c != ':') echouer("expected `:`");
  return nom;
}

// True does not promise a well-formed value: for [,1] the first call returns true and genre() then
// fails on the comma.
bool SourceTexteJson::element() {
  int c = regarder();
  if (!premiers_.back()) {
    if (c == ',') {
      avancer();
      c = regarder();
      if (c == ']') {
        avancer();
        echouer("trailing comma");
      }
      return true;
    }
    if (c < 0) echouer("EOF while parsing a list");
    if (c != ']') {
      avancer();
      echouer("expected `,` or `]`");
    }
  }
  if (c == ']') {
    avancer();
    premiers_.pop_back();
    return false;
  }
  premiers_.back() = false;
  return true;
}

void SourceTexteJson::fin() {
  if (regarder() >= 0) {
    avancer();
    echouer("trailing characters");
  }
}

// ---- parsed value

struct SourceValeurJson::Cadre {
  // Borrowed from the caller's tree, which must outlive the source and stay unchanged while it is
  // read.
  const nlohmann::json* conteneur;
  nlohmann::json::const_iterator position;
};

SourceValeurJson::SourceValeurJson(const nlohmann::json& valeur) : courant_(&valeur) {}
// Defined here because destroying the stack needs the complete Cadre, which the header only
// declares.
SourceValeurJson::~SourceValeurJson() = default;

// Clears the pointer, so a value can be taken once; a second take throws until cle() or element()
// supplies another.
const nlohmann::json& SourceValeurJson::prendre() {
  if (courant_ == nullptr) echouer("no value pending");
  const nlohmann::json& valeur = *courant_;
  courant_ = nullptr;
  return valeur;
}

GenreJson SourceValeurJson::genre() {
  if (courant_ == nullptr) echouer("no value pending");
  switch (courant_->type()) {
    case nlohmann::json::value_t::object: return GenreJson::Objet;
    case nlohmann::json::value_t::array: return GenreJson::Tableau;
    case nlohmann::json::value_t::string: return GenreJson::Chaine;
    case nlohmann::json::value_t::boolean: return GenreJson::Booleen;
    case nlohmann::json::value_t::null: return GenreJson::Nul;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return GenreJson::Nombre;
    default: echouer("unsupported JSON value");
  }
}

std::string SourceValeurJson::chaine() {
  // The kind must be checked beforehand: on a mismatch get() throws nlohmann's own exception,
  // which the entry points do not catch.
  std::string texte = prendre().get<std::string>();
  if (!utf8_valide(texte)) echouer("invalid UTF-8 in string");
  return texte;
}

NombreJson SourceValeurJson::nombre() {
  const nlohmann::json& valeur = prendre();
  NombreJson n;
  // Must come before the integer test, which is also true for unsigned values; those above the
  // signed maximum would turn negative.
  if (valeur.is_number_unsigned()) {
    n.positif = valeur.get<std::uint64_t>();
    n.f32 = static_cast<float>(n.positif);
    n.texte = std::to_string(n.positif);
  } else if (valeur.is_number_integer()) {
    const auto entier = valeur.get<std::int64_t>();
    n.f32 = static_cast<float>(entier);
    n.texte = std::to_string(entier);
    // A tree built in code can store 5 as signed, so the sign of the value decides, not its
    // storage type.
    if (entier < 0)
      n.sorte = NombreJson::Sorte::Negatif;
    else
      n.positif = static_cast<std::uint64_t>(entier);
  } else {
    const double reel = valeur.get<double>();
    n.sorte = NombreJson::Sorte::Reel;
    n.f32 = vers_f32(reel);
    n.texte = valeur.dump();
  }
  return n;
}

bool SourceValeurJson::booleen() { return prendre().get<bool>(); }

void SourceValeurJson::nul() { prendre(); }

void SourceValeurJson::objet_debut() {
  const nlohmann::json& objet = prendre();
  pile_.push_back({&objet, objet.cbegin()});
}

void SourceValeurJson::tableau_debut() {
  const nlohmann::json& tableau = prendre();
  pile_.push_back({&tableau, tableau.cbegin()});
}

// A default nlohmann object iterates in sorted key order and holds each key once, so typed readers
// see neither file order nor repeats here.
std::optional<std::string> SourceValeurJson::cle() {
  Cadre& cadre = pile_.back();
  if (cadre.position == cadre.conteneur->cend()) {
    pile_.pop_back();
    return std::nullopt;
  }
  // Value and key are both taken before the iterator moves on to the next member.
  courant_ = &cadre.position.value();
  std::string nom = cadre.position.key();
  ++cadre.position;
  return nom;
}

bool SourceValeurJson::element() {
  Cadre& cadre = pile_.back();
  if (cadre.position == cadre.conteneur->cend()) {
    pile_.pop_back();
    return false;
  }
  courant_ = &*cadre.position;
  ++cadre.position;
  return true;
}

}  // namespace zelto
