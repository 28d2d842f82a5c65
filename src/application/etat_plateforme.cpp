/*
 * Works out which text injection method suits the current session and packs it with the version
 * and platform name into a small JSON report. etat_plateforme reads the two environment variables
 * and hands them to methode_injection, which depends on its arguments alone and so can be
 * exercised without touching the environment. The enum results become text before they enter the
 * record, so serialisation only copies strings.
 */
#include "application/etat_plateforme.hpp"

#include <algorithm>
#include <ranges>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "ligne_commande/programme.hpp"

namespace zelto {

std::string_view texte_plateforme(Plateforme plateforme) {
  switch (plateforme) {
    case Plateforme::Windows: return "Windows";
    case Plateforme::MacOs: return "MacOs";
    case Plateforme::Linux: return "Linux";
  }
  // Reached only by a value outside the enumerators. Without a default label, the compiler can
  // still warn when a new enumerator has no case.
  return "Linux";
}

std::string_view texte_methode_injection(MethodeInjection methode) {
  switch (methode) {
    case MethodeInjection::Windows: return "Windows";
    case MethodeInjection::MacOsAccessibilite: return "MacOsAccessibilite";
    case MethodeInjection::X11: return "X11";
    case MethodeInjection::WaylandLibei: return "WaylandLibei";
    case MethodeInjection::WaylandClavierVirtuel: return "WaylandClavierVirtuel";
    case MethodeInjection::Indeterminee: return "Indeterminee";
  }
  return "Indeterminee";
}

MethodeInjection methode_injection(const std::optional<std::string>& type_session,
                                   const std::optional<std::string>& bureau) {
  // An unset and an empty session type are treated alike, and the desktop is then never consulted.
  // It is not consulted for "x11" either.
  if (!type_session || type_session->empty()) return MethodeInjection::Indeterminee;
  const std::string type = minuscules_ascii(*type_session);
  if (type == "x11") return MethodeInjection::X11;
  if (type != "wayland") return MethodeInjection::Indeterminee;

  // Pieces are compared untrimmed; empty ones never match.
  const std::string liste = minuscules_ascii(bureau.value_or(""));
  // The views point into `liste`, which must therefore stay alive and unchanged while they are
  // used. For example, "ubuntu:GNOME" is lowered to "ubuntu:gnome" and split into "ubuntu" and
  // "gnome"; the second matches and gives WaylandLibei.
  auto pieces = liste | std::views::split(':') |
                std::views::transform([](auto piece) { return std::string_view(piece.begin(), piece.end()); });
  auto contient = [&](std::initializer_list<std::string_view> noms) {
    return std::ranges::any_of(pieces,
                               [&](std::string_view piece) { return std::ranges::find(noms, piece) != noms.end(); });
  };
  // The compositor test runs over the whole list first, wherever its piece stands.
  if (contient({"sway", "wlroots", "hyprland"})) return MethodeInjection::WaylandClavierVirtuel;
  // Reached only when no compositor name matched: "GNOME:sway" has already returned
  // WaylandClavierVirtuel. A Wayland session with neither kind of name stays Indeterminee.
  if (contient({"kde", "gnome"})) return MethodeInjection::WaylandLibei;
  return MethodeInjection::Indeterminee;
}

EtatPlateforme etat_plateforme() {
  const auto bureau = variable_utf8("XDG_CURRENT_DESKTOP");
  const auto type_session = variable_utf8("XDG_SESSION_TYPE");
  return EtatPlateforme{
      .version = VERSION,
      .plateforme = std::string(texte_plateforme(Plateforme::Linux)),
      .injection = std::string(texte_methode_injection(methode_injection(type_session, bureau))),
  };
}

std::string serialiser_etat_plateforme(const EtatPlateforme& etat) {
  EcrivainJson json;
  json.debut_objet()
      .cle("version")
      .texte(etat.version)
      .cle("plateforme")
      .texte(etat.plateforme)
      .cle("injection")
      .texte(etat.injection)
      .fin_objet();
  return json.prendre();
}

}  // namespace zelto
