/*
 * Turns a shortcut text such as "Ctrl+Shift+F9" into a modifier mask and an X11 keysym, or a
 * French sentence quoting what is wrong. `analyser_raccourci` splits the text at each "+": every
 * word but the last must be a modifier, and the last must be a key. Names are resolved through
 * Xlib's own table, which needs no display connection, and no state is kept between calls.
 */
#include "plateforme/raccourcis_globaux.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zelto {

namespace {

std::string minuscules_ascii(std::string_view texte) {
  std::string resultat(texte);
  for (char& c : resultat)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return resultat;
}

// 0 means "not a modifier"; the parser relies on it both to refuse unknown modifiers and to notice
// a missing key.
unsigned modificateur(std::string_view mot) {
  constexpr std::array<std::pair<std::string_view, unsigned>, 8> MOTS{{
      {"commandorcontrol", MOD_CONTROLE},
      {"cmdorctrl", MOD_CONTROLE},
      {"control", MOD_CONTROLE},
      {"ctrl", MOD_CONTROLE},
      {"super", MOD_SUPER},
      {"alt", MOD_ALT},
      {"shift", MOD_MAJ},
      {"maj", MOD_MAJ},
  }};
  const std::string bas = minuscules_ascii(mot);
  for (const auto& [nom, bit] : MOTS)
    if (nom == bas) return bit;
  return 0;
}

// Names people write for keys whose keysym is spelt otherwise.
std::string_view alias_touche(std::string_view bas) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ALIAS{{
      {"enter", "Return"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"del", "Delete"},
      {"ins", "Insert"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
  }};
  for (const auto& [alias, nom] : ALIAS)
    if (alias == bas) return nom;
  return {};
}

// Xlib also answers `NoSymbol` for a name it does not know, so callers have one failure value to
// test.
KeySym symbole(const std::string& nom) { return nom.empty() ? NoSymbol : XStringToKeysym(nom.c_str()); }

// The keysym of a key name in any letter case: as written, in lower case
// ("space"), with a capital first letter ("F9", "Return"), or by an alias.
KeySym symbole_touche(std::string_view nom) {
  // Xlib reads up to the first null byte, so "a" followed by a null and more text would otherwise
  // pass as "a".
  if (nom.find('\0') != std::string_view::npos) return NoSymbol;
  // Keysym names are case-sensitive, hence the successive tries: "ESCAPE" and "escape" fail, then
  // "Escape" is found. "PAGEUP" fails all three and reaches "Prior" through its alias.
  KeySym s = symbole(std::string(nom));
  const std::string bas = minuscules_ascii(nom);
  if (s == NoSymbol) s = symbole(bas);
  if (s == NoSymbol && !bas.empty()) {
    std::string capitale = bas;
    capitale[0] = static_cast<char>(capitale[0] - 'a' + 'A');
    // The capital computed above means something only for a letter, so other first characters are
    // not tried.
    if (bas[0] >= 'a' && bas[0] <= 'z') s = symbole(capitale);
  }
  if (s == NoSymbol) {
    const std::string_view alias = alias_touche(bas);
    if (!alias.empty()) s = symbole(std::string(alias));
  }
  if (s == NoSymbol) return NoSymbol;
  // One keysym per key: "A" and "a" name the same key.
  KeySym bas_casse = s, haut_casse = s;
  // A key without case, such as F9, comes back unchanged.
  XConvertCase(s, &bas_casse, &haut_casse);
  return bas_casse;
}

}  // namespace

std::expected<Raccourci, std::string> analyser_raccourci(std::string_view texte) {
  if (texte.empty()) return std::unexpected(std::string("raccourci vide"));
  Raccourci raccourci;
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = texte.find('+', debut);
    // A count of `npos` takes everything up to the end of the text.
    const std::string_view mot = texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut);
    // Catches "+A", "Ctrl+" and "Ctrl++" alike, so the plus key has to be given by its name,
    // "plus".
    if (mot.empty()) return std::unexpected(fmt::format("mot vide dans « {} »", texte));
    if (fin == std::string_view::npos) {
      // Tested before the key lookup so that "Ctrl+Shift" gets this message instead of an unknown
      // key.
      if (modificateur(mot) != 0) return std::unexpected(fmt::format("aucune touche après les modificateurs dans « {} »", texte));
      const KeySym s = symbole_touche(mot);
      if (s == NoSymbol) return std::unexpected(fmt::format("touche inconnue « {} »", mot));
      // Catches modifier keys given by keysym name, such as "Shift_L", which `modificateur` does
      // not know.
      if (IsModifierKey(s)) return std::unexpected(fmt::format("la touche « {} » est un modificateur", mot));
      raccourci.touche = static_cast<std::uint32_t>(s);
      return raccourci;
    }
    const unsigned bit = modificateur(mot);
    if (bit == 0) return std::unexpected(fmt::format("modificateur inconnu « {} »", mot));
    // Repeating a modifier, as in "Ctrl+Control+A", changes nothing.
    raccourci.modificateurs |= bit;
    debut = fin + 1;
  }
}

}  // namespace zelto
