#pragma once
// Our own JSON writer: the exact pretty layout of the settings and history files
// (two-space indent, "key": value, [] for empty lists, no final line break) and
// the compact form of the page's answers and events.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

class EcrivainJson {
 public:
  explicit EcrivainJson(bool joli = false) : joli_(joli) {}

  EcrivainJson& debut_objet();
  EcrivainJson& fin_objet();
  EcrivainJson& debut_tableau();
  EcrivainJson& fin_tableau();
  EcrivainJson& cle(std::string_view nom);

  EcrivainJson& texte(std::string_view valeur);
  EcrivainJson& entier(std::uint64_t valeur);
  EcrivainJson& flottant(float valeur);  // finite values only
  EcrivainJson& booleen(bool valeur);
  EcrivainJson& nul();
  // An already serialised value, inserted as it stands.
  EcrivainJson& brut(std::string_view json);

  const std::string& resultat() const { return sortie_; }
  std::string prendre() { return std::move(sortie_); }

 private:
  void avant_valeur();
  void fin_conteneur(char fermant);

  bool joli_;
  bool apres_cle_ = false;
  std::string sortie_;
  std::vector<bool> vides_;  // per open container: no element yet
};

// A JSON string literal, quotes included.
std::string chaine_json(std::string_view valeur);

// The shortest text that reads back as the same 32-bit float; whole values
// carry ".0", very small or large ones an exponent ("1e-45").
std::string texte_flottant_json(float valeur);

// The same shortest digits, never with an exponent and without a trailing
// point or zeros: 0, 0.05, 1, 0.35.
std::string texte_flottant_decimal(float valeur);

}  // namespace zelto
