#pragma once
// Writing text to the desktop clipboard through GTK, on the main thread.
#include <expected>
#include <string>
#include <thread>

namespace zelto {

class PressePapiers {
 public:
  // Created on the main thread: the one that initialised GTK and runs the
  // default main context.
  PressePapiers();

  // From the main thread, carried out at once. From any other thread, handed
  // to the main loop while the caller waits; the main loop must be running.
  // The text stays offered until another client takes the clipboard.
  std::expected<void, std::string> ecrire(std::string texte);

 private:
  std::thread::id fil_principal_;
};

}  // namespace zelto
