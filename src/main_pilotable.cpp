// zelto-pilotable: the same program as `zelto` with WebKit automation allowed,
// so that WebDriver (WebKitWebDriver) can drive its page. Built for the tests
// only and never installed; the product binary never allows automation.
//
// Usage: zelto-pilotable [--catalogue FILE] [--autorite FILE] [--origine URL]
//                        [--appels] [the arguments of zelto]
//   --catalogue FILE   catalogue rows for tests (a local download server), in
//                      place of the built-in catalogues.
//   --autorite FILE    a certificate authority trusted besides the system's,
//                      for the test server of those rows.
//   --origine URL      one more origin ("http://127.0.0.1:PORT") that the
//                      window may show, for tests of the bridge's refusals.
//   --appels           writes "appel : NAME" on standard output for every
//                      call that reaches the command handler.
//
// It ends, with status 0, when its WebDriver session ends.
#include <cstring>
#include <vector>

#include "application/interface.hpp"
#include "ligne_commande/programme.hpp"

namespace {

zelto::OptionsInterface options{.automatisation = true, .catalogue_essai = std::nullopt};

int lancer_pilotable(bool fenetre_visible) { return zelto::demarrer_interface(fenetre_visible, options); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  for (bool encore = true; encore;) {
    encore = false;
    if (arguments.size() >= 3 && std::strcmp(arguments[1], "--catalogue") == 0) {
      options.catalogue_essai = arguments[2];
      arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
      encore = true;
    } else if (arguments.size() >= 3 && std::strcmp(arguments[1], "--autorite") == 0) {
      options.autorite_essai = arguments[2];
      arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
      encore = true;
    } else if (arguments.size() >= 3 && std::strcmp(arguments[1], "--origine") == 0) {
      options.origine_essai = arguments[2];
      arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
      encore = true;
    } else if (arguments.size() >= 2 && std::strcmp(arguments[1], "--appels") == 0) {
      options.journal_appels = true;
      arguments.erase(arguments.begin() + 1);
      encore = true;
    }
  }
  arguments.push_back(nullptr);
  return zelto::programme_principal(static_cast<int>(arguments.size() - 1), arguments.data(), lancer_pilotable);
}
