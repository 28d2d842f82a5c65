#include "application/transcription_fichier.hpp"

#include <cstdio>

namespace zelto {

// Replaced by the engine run once the engine module lands.
int transcrire_fichier(const OptionsFichier&) {
  std::fputs("zelto: file transcription is not available in this build\n", stderr);
  return 1;
}

}  // namespace zelto
