#include "reglages/fichier_reglages.hpp"

namespace zelto {

// Placeholder until the settings file lands: defaults only.
Reglages charger_reglages() {
  Reglages r = defaut_reglages();
  normaliser_reglages(r);
  return r;
}

}  // namespace zelto
