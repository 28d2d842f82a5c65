#pragma once
// The desktop application: the shell's context built on a thread of its own,
// the shell and its application handle, the window, and the event loop.
#include <filesystem>
#include <optional>

namespace zelto {

struct OptionsInterface {
  // WebKit automation for WebDriver: zelto-pilotable only.
  bool automatisation = false;
  // Catalogue rows for tests (zelto-pilotable --catalogue FILE); the product
  // always uses its built-in catalogues.
  std::optional<std::filesystem::path> catalogue_essai;
  // Writes "pret" on standard output when the page's first command arrives
  // (zelto-pilotable --pret, for the start-up benchmark).
  bool annoncer_premier_appel = false;
  // A certificate authority trusted besides the system's (zelto-pilotable
  // --autorite FILE), for a test download server.
  std::optional<std::filesystem::path> autorite_essai;
};

// Runs the interface and ends the process with the exit status asked for
// (nothing waits for work in progress). Returns 0 when the program already
// runs in this session: a normal start has then shown its window, an
// "--autostart" start leaves it as it is. Returns 101, after one diagnostic
// line, when the interface could not start.
int demarrer_interface(bool fenetre_visible, const OptionsInterface& options);

}  // namespace zelto

// The module's entry point, opened by `zelto` for the interface modes: the
// product's options, never automation.
extern "C" int zelto_lancer_interface(bool fenetre_visible);
