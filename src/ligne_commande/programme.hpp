#pragma once
// Program entry and command line.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelto {

inline constexpr const char* VERSION = ZELTO_VERSION;

struct OptionsFichier {
  std::string fichier;
  std::optional<std::string> modele;
  std::optional<std::string> langue;
  std::optional<std::string> sortie;
  bool silencieux = false;

  bool operator==(const OptionsFichier&) const = default;
};

struct AfficherVersion {
  bool operator==(const AfficherVersion&) const = default;
};
struct AfficherAide {
  bool operator==(const AfficherAide&) const = default;
};
struct InterfaceNormale {
  bool operator==(const InterfaceNormale&) const = default;
};
struct InterfaceDiscrete {
  bool operator==(const InterfaceDiscrete&) const = default;
};
struct TranscriptionFichier {
  OptionsFichier options;
  bool operator==(const TranscriptionFichier&) const = default;
};
struct ArgumentInconnu {
  std::string texte;
  bool operator==(const ArgumentInconnu&) const = default;
};

using ModeLancement = std::variant<AfficherVersion, AfficherAide, InterfaceNormale, InterfaceDiscrete,
                                   TranscriptionFichier, ArgumentInconnu>;

ModeLancement analyser_arguments(const std::vector<std::string>& arguments);

// The help text, fifteen lines each ending with a line break.
const std::string& texte_aide();

// The desktop application, opened from the interface module (zelto-interface.so,
// found from the executable's own path: <prefix>/lib/zelto/ beside
// <prefix>/bin/): the command line never loads a desktop library. Returns only
// when the program already runs in the session (0, once the running one has
// taken the start over) or could not start (101).
int lancer_interface(bool fenetre_visible);

// `lanceur` runs the interface modes; zelto-pilotable passes its own.
int programme_principal(int argc, char** argv, int (*lanceur)(bool fenetre_visible) = lancer_interface);

}  // namespace zelto
