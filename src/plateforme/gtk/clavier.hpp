#pragma once
// Keyboard simulation into the window that has the keyboard focus, over XTest
// on a connection of its own to the X display. One simulator serves one thread
// at a time; several may live at once.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commun/application.hpp"

namespace zelto {

class Clavier {
 public:
  // Opens the display named by DISPLAY. The error is a French text for the
  // user ("aucun affichage X11 : …").
  static std::expected<Clavier, std::string> creer();

  Clavier(Clavier&&) noexcept;
  Clavier& operator=(Clavier&&) noexcept;
  // Gives back the keycodes it bound, once the target has read them: it waits
  // for the focused window's answer to a ping for as long as that window
  // exists, or for an estimate of its backlog when it takes no pings.
  ~Clavier();

  // Types UTF-8 text as key presses: "\n" is Enter, "\t" Tab, any other
  // character its keysym. A character that the keymap lacks is bound to a spare
  // keycode, which stays bound until the simulator ends; when none is left, the
  // least recently used one is bound again once the target has read it (as the
  // destructor waits). Stops at the first character that cannot be typed; the
  // ones before it are typed.
  std::expected<void, std::string> taper(std::string_view texte);

 private:
  struct Etat;
  explicit Clavier(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;
};

// A Clavier behind the core's simulator interface.
std::expected<std::unique_ptr<SimulateurClavier>, std::string> creer_simulateur_xtest();

}  // namespace zelto
