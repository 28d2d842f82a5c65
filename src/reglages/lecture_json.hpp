#pragma once
// Strict pull reading of JSON for the settings and history files. One interface
// over JSON text (every error carries its line and column) and over an already
// parsed nlohmann value, so that each typed reader is written once and reads
// the file and the page's argument by the same rules.
//
// Why not nlohmann's own parser for the text: its SAX interface would give
// what the typed readers need (every key, repeated ones included, in file
// order, and a fraction's own digits to round it to a float once), but its
// events carry no position, and every error of a typed reader names its line
// and column.
#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelto {

// Thrown by a source while reading; turned into an error text by the entry points.
struct ErreurLectureJson : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class GenreJson { Objet, Tableau, Chaine, Nombre, Booleen, Nul };

struct NombreJson {
  enum class Sorte { Positif, Negatif, Reel } sorte = Sorte::Positif;  // Reel: fraction or exponent
  std::uint64_t positif = 0;                                           // when Positif and within 64 bits
  bool hors_limites = false;                                           // a whole number beyond 64 bits
  float f32 = 0.0f;   // the nearest 32-bit float (infinite beyond its range)
  std::string texte;  // as shown in messages
};

class SourceJson {
 public:
  virtual ~SourceJson() = default;

  // Kind of the pending value (a syntax error when there is none).
  virtual GenreJson genre() = 0;
  // Each of these consumes the pending value, which must be of its kind.
  virtual std::string chaine() = 0;
  virtual NombreJson nombre() = 0;
  virtual bool booleen() = 0;
  virtual void nul() = 0;
  virtual void objet_debut() = 0;
  virtual void tableau_debut() = 0;
  // Inside an object: the next key, its value then pending; nullopt at the end.
  virtual std::optional<std::string> cle() = 0;
  // Inside an array: true when one more element is pending.
  virtual bool element() = 0;
  // Throws ErreurLectureJson with the message and, for text, the position.
  [[noreturn]] void echouer(std::string_view message);

  // Consumes the pending value whatever it holds, at any depth.
  void sauter();
  // Consumes the pending value and throws "invalid type: …, expected {attendu}".
  // A quoted string or number keeps its first 60 characters, then "…".
  [[noreturn]] void type_invalide(std::string_view attendu);
  // After `deja_lus` elements and with one more pending: counts the rest of
  // the array and throws "invalid length {n}, expected fewer elements in array".
  [[noreturn]] void trop_d_elements(std::size_t deja_lus);

 protected:
  // Where the reader stands, appended to every error ("" when unknown).
  virtual std::string position() const { return {}; }
};

class SourceTexteJson final : public SourceJson {
 public:
  explicit SourceTexteJson(std::string_view texte) : texte_(texte) {}

  GenreJson genre() override;
  std::string chaine() override;
  NombreJson nombre() override;
  bool booleen() override;
  void nul() override;
  void objet_debut() override;
  void tableau_debut() override;
  std::optional<std::string> cle() override;
  bool element() override;

  // Nothing but white space may follow the value.
  void fin();

 protected:
  std::string position() const override;

 private:
  int regarder();  // skips white space; the next byte, or -1 at the end
  int suivant() const { return position_ < texte_.size() ? static_cast<unsigned char>(texte_[position_]) : -1; }
  char avancer();
  void mot(std::string_view attendu);
  char32_t quatre_chiffres();

  std::string_view texte_;
  std::size_t position_ = 0;
  std::size_t ligne_ = 1;
  std::size_t colonne_ = 0;     // bytes read on the current line
  std::vector<bool> premiers_;  // per open container: no member read yet
};

class SourceValeurJson final : public SourceJson {
 public:
  explicit SourceValeurJson(const nlohmann::json& valeur);
  ~SourceValeurJson() override;

  GenreJson genre() override;
  std::string chaine() override;
  NombreJson nombre() override;
  bool booleen() override;
  void nul() override;
  void objet_debut() override;
  void tableau_debut() override;
  std::optional<std::string> cle() override;
  bool element() override;

 private:
  struct Cadre;
  const nlohmann::json& prendre();
  const nlohmann::json* courant_;
  std::vector<Cadre> pile_;
};

// Typed reads shared by the record readers.
std::string lire_texte_json(SourceJson& source);
std::uint32_t lire_u32_json(SourceJson& source);
std::uint64_t lire_u64_json(SourceJson& source);
float lire_f32_json(SourceJson& source);
bool lire_booleen_json(SourceJson& source);

// Runs a typed reader over a whole text (nothing but white space after the
// value) or over a parsed value, and turns a failure into its text.
template <class T, class Lecteur>
std::expected<T, std::string> lire_depuis_texte(std::string_view texte, Lecteur&& lecteur) {
  try {
    SourceTexteJson source(texte);
    T resultat = lecteur(static_cast<SourceJson&>(source));
    source.fin();
    return resultat;
  } catch (const ErreurLectureJson& erreur) {
    return std::unexpected(std::string(erreur.what()));
  }
}

template <class T, class Lecteur>
std::expected<T, std::string> lire_depuis_valeur(const nlohmann::json& valeur, Lecteur&& lecteur) {
  try {
    SourceValeurJson source(valeur);
    return lecteur(static_cast<SourceJson&>(source));
  } catch (const ErreurLectureJson& erreur) {
    return std::unexpected(std::string(erreur.what()));
  }
}

}  // namespace zelto
