#pragma once
// The command-line road: transcribe one audio file and print the text.
#include "ligne_commande/programme.hpp"

namespace zelto {

// Gives the exit status: 0 when the text was printed or written, 1 otherwise.
int transcrire_fichier(const OptionsFichier& options);

}  // namespace zelto
