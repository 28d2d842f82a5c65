#pragma once
// Push-to-talk's global shortcut: the user's text (the `hotkey` setting)
// turned into a shortcut of the global-shortcut service, whose press starts a
// dictation and whose release stops it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commun/application.hpp"
#include "plateforme/gtk/raccourcis_globaux.hpp"

namespace zelto {

// A managed state of the application: the global-shortcut service that the
// assembly installs. Empty until then (and in tests that want none).
struct RaccourcisGlobaux {
  std::shared_ptr<ServiceRaccourcis> service;
};

// Rewrites the modifier words that users commonly type ("ctrl", "maj", "win",
// "option"…) into the service's own; any other token comes back unchanged.
std::string normaliser_touche(std::string_view jeton);

// The text split at "+", each piece trimmed, empty ones dropped, each passed
// through normaliser_touche, joined by "+".
std::string normaliser_raccourci(std::string_view texte);

// Main thread. Replaces the registered shortcut with the one of `texte`; the
// error is the French text for the user. When the text does not parse, the
// shortcut registered before stays; when the service refuses it, none stays.
std::expected<void, std::string> enregistrer_raccourci(Application& application, std::string_view texte);

// The press and release handler, on the service's listener thread.
void sur_raccourci(const PoigneeApplication& application, const Raccourci& raccourci, EvenementRaccourci evenement);

}  // namespace zelto
