#pragma once
// The command-line road: transcribe one audio file and print the text.
#include <expected>
#include <string>
#include <string_view>

#include "ligne_commande/programme.hpp"

namespace zelto {

// Writes the text to standard output and flushes it: a text that never
// reached its reader is no success. The error is the system's description.
std::expected<void, std::string> ecrire_sortie_standard(std::string_view texte);

// Gives the exit status: 0 when the text was printed or written, 1 otherwise.
int transcrire_fichier(const OptionsFichier& options);

}  // namespace zelto
