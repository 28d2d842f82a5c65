// Settings reader: whatever the text, reading never crashes, and a record it
// accepts comes back unchanged through both written forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reglages/fichier_reglages.hpp"

namespace {

[[noreturn]] void echec(const char* quoi) {
  std::fprintf(stderr, "invariant broken: %s\n", quoi);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  auto lu = zelto::visiter_reglages(texte);
  if (!lu) return 0;
  for (bool joli : {true, false}) {
    auto ecrit = zelto::serialiser_reglages(*lu, joli);
    // A record read from text holds UTF-8 and finite floats only.
    if (!ecrit) echec("an accepted record cannot be written");
    auto relu = zelto::visiter_reglages(*ecrit);
    if (!relu) echec("the written form does not read back");
    if (!(*relu == *lu)) echec("the written form reads back as another record");
  }
  return 0;
}
