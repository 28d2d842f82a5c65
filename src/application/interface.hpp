#pragma once
// The desktop application: the shell's context built on a thread of its own,
// the shell and its application handle, the window, and the event loop.
#include <filesystem>
#include <optional>
#include <string>

namespace zelto {

struct OptionsInterface {
  // WebKit automation for WebDriver: zelto-pilotable only.
  bool automatisation = false;
  // Catalogue rows for tests (zelto-pilotable --catalogue FILE); the product
  // always uses its built-in catalogues.
  std::optional<std::filesystem::path> catalogue_essai;
  // Writes "appel : NAME" on standard output for every call that reaches the
  // command handler (zelto-pilotable --appels), to see a page at work
  // without WebDriver.
  bool journal_appels = false;
  // A certificate authority trusted besides the system's (zelto-pilotable
  // --autorite FILE), for a test download server.
  std::optional<std::filesystem::path> autorite_essai;
  // One more origin that the window may show (zelto-pilotable --origine URL),
  // to see the bridge refuse a page that is not the program's.
  std::string origine_essai;
};

// Runs the interface and ends the process with the exit status asked for
// (nothing waits for work in progress). Returns 0 when the program already
// runs in this session: a normal start has then shown its window, an
// "--autostart" start leaves it as it is. Returns 101, after one diagnostic
// line, when the interface could not start.
int demarrer_interface(bool fenetre_visible, const OptionsInterface& options);

}  // namespace zelto

// The module's entry point, opened by `zelto` for the interface modes: the
// product's options, never automation. The one symbol the module exports.
extern "C" __attribute__((visibility("default"))) int zelto_lancer_interface(bool fenetre_visible);
