#pragma once
// The page footer's report: the program's version, the operating system, and
// how dictated text reaches other applications under the current desktop.
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

enum class Plateforme { Windows, MacOs, Linux };

enum class MethodeInjection { Windows, MacOsAccessibilite, X11, WaylandLibei, WaylandClavierVirtuel, Indeterminee };

struct EtatPlateforme {
  std::string version;
  std::string plateforme;
  std::string injection;

  bool operator==(const EtatPlateforme&) const = default;
};

std::string_view texte_plateforme(Plateforme plateforme);
std::string_view texte_methode_injection(MethodeInjection methode);

// From the values of XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP (nullopt: unset
// or not valid UTF-8).
MethodeInjection methode_injection(const std::optional<std::string>& type_session,
                                   const std::optional<std::string>& bureau);

// Reads both variables now.
EtatPlateforme etat_plateforme();

// {"version":…,"plateforme":…,"injection":…}
std::string serialiser_etat_plateforme(const EtatPlateforme& etat);

}  // namespace zelto
