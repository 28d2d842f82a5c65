// Settings reader: whatever the text, reading never crashes; a record it
// accepts comes back unchanged through both written forms, and so does its
// normalised form, which is what the program saves. Only a number beyond the
// float range (read as an infinity until normalisation) may refuse writing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "invariant.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/reglages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  auto lu = zelto::visiter_reglages(texte);
  if (!lu) return 0;
  zelto::Reglages normalise = *lu;
  zelto::normaliser_reglages(normalise);
  const bool fini = std::isfinite(lu->temperature) && std::isfinite(lu->silence_threshold);
  for (const zelto::Reglages* r : {&*lu, &normalise}) {
    for (bool joli : {true, false}) {
      auto ecrit = zelto::serialiser_reglages(*r, joli);
      if (!ecrit) {
        if (r == &*lu && !fini) continue;
        echec("an accepted record cannot be written");
      }
      auto relu = zelto::visiter_reglages(*ecrit);
      if (!relu) echec("the written form does not read back");
      if (!(*relu == *r)) echec("the written form reads back as another record");
    }
  }
  return 0;
}
