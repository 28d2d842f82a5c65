// History reader: whatever the text, reading never crashes, and entries it
// accepts come back unchanged through both written forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "invariant.hpp"
#include "reglages/historique.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  auto lu = zelto::visiter_historique(texte);
  if (!lu) return 0;
  for (bool joli : {true, false}) {
    auto ecrit = zelto::serialiser_historique(*lu, joli);
    if (!ecrit) echec("accepted entries cannot be written");
    auto relu = zelto::visiter_historique(*ecrit);
    if (!relu) echec("the written form does not read back");
    if (*relu != *lu) echec("the written form reads back as other entries");
  }
  return 0;
}
