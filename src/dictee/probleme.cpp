#include "dictee/probleme.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

void signaler_probleme(Application& application, std::string_view message) {
  // Bytes that are not UTF-8 cannot become a JSON string: the event is the
  // part that fails then, and the two other channels still carry the message.
  try {
    if (utf8_valide(message)) (void)application.emettre("dictee-probleme", chaine_json(message));
  } catch (...) {
    ligne_exception("problème non transmis à la page");
  }

  try {
    ligne_diagnostic(fmt::format("dictée : {}", message));
  } catch (...) {
    // The line that failed is this channel itself: nothing is left to write it.
  }

  // The caller's copy of the settings may be old: the user may have just
  // switched notifications off.
  try {
    if (charger_reglages().notifications) (void)application.notifier("Zelto", std::string(message));
  } catch (...) {
    ligne_exception("problème non notifié");
  }
}

}  // namespace zelto
