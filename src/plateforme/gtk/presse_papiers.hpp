#pragma once
// Writing text to the desktop clipboard through GTK, on the main thread (see
// plateforme/fil_principal.hpp).
#include <expected>
#include <string>

namespace zelto {

class PressePapiers {
 public:
  // From the main thread, carried out at once. From any other thread, handed
  // to the main loop while the caller waits; the main loop must be running.
  // The text stays offered until another client takes the clipboard.
  std::expected<void, std::string> ecrire(std::string texte);
};

}  // namespace zelto
