#pragma once
// The desktop application put together on the shell: the set-up step that
// the shell runs once as its event loop starts, and the window's close hook.
#include <expected>
#include <string>

#include "commun/application.hpp"

namespace zelto {

class Coquille;
class Fenetre;

// Main thread, once: the tray menu and icon, the global shortcut from the
// settings ("raccourci global : …" on standard error when it cannot be
// registered; the program runs on without it) and, for a start with
// "--autostart" (`fenetre_visible` false), the window `main` hidden. A failure
// to build the menu or the icon is given back: the program cannot run.
std::expected<void, std::string> preparer_application(Application& application, Coquille& coquille,
                                                      bool fenetre_visible);

// The close hook of every window: a close request hides the window instead;
// it is never destroyed. True: the window stays.
bool masquer_a_la_fermeture(Fenetre& fenetre);

}  // namespace zelto
