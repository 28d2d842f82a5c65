#pragma once
// One desktop program per session. The first start owns the application's
// identifier as a name on the session bus and serves the freedesktop
// org.freedesktop.Application interface at the object path derived from it;
// a later start finds the name taken, asks its owner to activate (show and
// focus its window) and ends before it opens a window, a tray item or a
// shortcut grab of its own.
//
// Threads: the main thread, the one that runs GLib's default main context;
// activations are served there once its loop runs.
//
// Every bus call here has a time-out (DELAI_BUS), the connection to the bus
// included: a running program that is stopped, or a bus that takes the
// connection and never answers, cannot hold a start for ever.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace zelto {

// What a start hands to the program already running so that its window may
// take the focus: the startup notification identifier (whose "_TIME…" suffix
// carries the time of the user's action), or a Wayland activation token.
struct Activation {
  std::string id_demarrage;  // platform data "desktop-startup-id"
  std::string jeton;         // platform data "activation-token"
};

inline constexpr std::chrono::seconds DELAI_BUS{5};

// Why a bus call failed, in French, and what the caller may do about it.
struct EchecBus {
  enum class Nature {
    Refus,              // no bus, or an error answer: nothing more to learn
    Muet,               // no answer within DELAI_BUS
    ProprietaireParti,  // the name's owner ended before it answered
  };
  Nature nature = Nature::Refus;
  std::string texte;
};

class InstanceUnique {
 public:
  // Takes the name for this process. nullptr: another program holds it. A
  // refusal (no session bus, a bus that refuses) means no guard at all; a
  // bus that does not answer, a start that cannot go on.
  static std::expected<std::unique_ptr<InstanceUnique>, EchecBus> revendiquer(std::string_view identifiant);
  ~InstanceUnique();
  InstanceUnique(const InstanceUnique&) = delete;
  InstanceUnique& operator=(const InstanceUnique&) = delete;

  // Where activations go from now on; those that came before go there now,
  // in order. Until then they wait: the window may not be ready for them.
  using SurActivation = std::function<void(const Activation&)>;
  void installer(SurActivation sur_activation);

  struct Etat;

 private:
  explicit InstanceUnique(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;
};

// The object path of an identifier: "/org/malvorenta/zelto/desktop".
std::string chemin_objet_application(std::string_view identifiant);

// Asks the program that holds the name to activate, and waits for its answer.
std::expected<void, EchecBus> activer_instance(std::string_view identifiant, const Activation& activation);

// Whether the program that holds the name answers at all (a program that has
// just ended may hold it until the bus notices).
std::expected<void, EchecBus> joindre_instance(std::string_view identifiant);

// Whether a startup identifier or activation token may be used: short
// printable ASCII, as launchers make them. Any client of the session bus may
// send one, and an overlong one given to the X server ends the program.
bool donnee_activation_valide(std::string_view texte);

// This start's activation, from DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN.
// Started from a terminal there is no identifier: one made of the X server's
// current time stands for it, so that the window manager sees the start as the
// fresh user action that it is.
Activation activation_de_ce_demarrage();

// Un-minimises, shows and focuses the window for that activation, then ends
// the launcher's startup notification.
void presenter_fenetre(GtkWindow* fenetre, const Activation& activation);

}  // namespace zelto
