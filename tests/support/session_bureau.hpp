#pragma once
// A private desktop for tests: an X display (Xvfb) and a D-Bus session bus of
// their own, a fake notification server, a GTK entry that receives typed text,
// and the clipboard read back through xclip.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/systeme.hpp"
#include "support/outils.hpp"

namespace zelto::test {

using namespace std::chrono_literals;

// A child process with pipes on its standard input and output; its standard
// error goes to `journal` when given, else to ours. It gets SIGTERM if this
// process dies first (so create it from a thread that outlives it: the main
// thread). The destructor closes its input, then ends it (SIGTERM, SIGKILL).
class ProcessusFils {
 public:
  explicit ProcessusFils(const std::vector<std::string>& arguments,
                         const std::optional<std::filesystem::path>& journal = std::nullopt);
  ~ProcessusFils();
  ProcessusFils(const ProcessusFils&) = delete;
  ProcessusFils& operator=(const ProcessusFils&) = delete;

  // The next line of its standard output without the line break; nullopt at
  // the end of its output or when `delai` passes first.
  std::optional<std::string> lire_ligne(std::chrono::milliseconds delai);
  void fermer_entree();
  // Waits up to `delai` for it to end by itself; its status (as `executer`), or nullopt.
  std::optional<int> attendre_fin(std::chrono::milliseconds delai);
  // SIGTERM, then SIGKILL after two seconds; its status.
  int terminer();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  Descripteur entree_;
  Descripteur sortie_;
  std::string tampon_;
  std::optional<int> statut_;
};

// Xvfb on a free display (1280x1024x24, no TCP) and a dbus-daemon with no
// service activation, both private to the object. While it lives the process
// environment has DISPLAY, DBUS_SESSION_BUS_ADDRESS, NO_AT_BRIDGE=1,
// GDK_BACKEND=x11, GSETTINGS_BACKEND=memory, GTK_IM_MODULE=gtk-im-context-simple,
// and no WAYLAND_DISPLAY; the old values come back at destruction. Throws
// std::runtime_error when either server does not start.
class SessionBureau {
 public:
  SessionBureau();
  ~SessionBureau();
  SessionBureau(const SessionBureau&) = delete;
  SessionBureau& operator=(const SessionBureau&) = delete;

  // One session for the whole test process, started at the first call and
  // ended at exit. GTK binds a process to the display it was initialised
  // with, so a test that calls gtk_init itself uses this one.
  static SessionBureau& partagee();

  const std::string& affichage() const { return affichage_; }  // ":N"
  const std::string& adresse_bus() const { return adresse_bus_; }
  const std::filesystem::path& dossier() const { return dossier_.chemin(); }

 private:
  DossierTemporaire dossier_;
  std::optional<ProcessusFils> xvfb_;
  std::optional<ProcessusFils> bus_;
  std::string affichage_;
  std::string adresse_bus_;
  std::list<VariableTemporaire> variables_;
};

// A fake org.freedesktop.Notifications server on the current session bus
// (tests/outils/serveur_notifications.py). Ready when constructed: the name is
// owned. Each call it answers is kept in order. A silent server (`muet`)
// keeps the Notify calls it receives but never answers them.
class ServeurNotificationsFactice {
 public:
  struct Appel {
    std::string methode;      // "Notify", "GetCapabilities", "GetServerInformation"
    std::string application;  // Notify's app_name
    std::string titre;        // Notify's summary
    std::string corps;        // Notify's body
  };

  explicit ServeurNotificationsFactice(bool muet = false);
  std::vector<Appel> appels() const;
  std::vector<Appel> notifications() const;  // the Notify calls only

 private:
  DossierTemporaire dossier_;
  std::filesystem::path journal_;
  std::optional<ProcessusFils> serveur_;
};

// The window of tests/outils/cible_saisie: one entry that has the keyboard
// focus once constructed. At each Enter it gives the entry's text as one line
// and empties the entry. Without `annonce_ping` the window does not list
// _NET_WM_PING among its protocols.
class CibleSaisie {
 public:
  // `debuts`: a line "debut" also comes when a line's first character arrives.
  explicit CibleSaisie(bool annonce_ping = true, bool debuts = false);
  std::optional<std::string> ligne_suivante(std::chrono::milliseconds delai = 10s);

 private:
  std::optional<ProcessusFils> cible_;
};

// A window of the test's own, on an X connection of its own, that lists
// _NET_WM_PING among its protocols but never answers a ping. It has the
// keyboard focus once constructed.
class FenetreMuette {
 public:
  FenetreMuette();
  ~FenetreMuette();
  FenetreMuette(const FenetreMuette&) = delete;
  FenetreMuette& operator=(const FenetreMuette&) = delete;

  // The number that the next ping to the window carries; nothing when
  // `delai` passes first.
  std::optional<std::uint32_t> attendre_ping(std::chrono::milliseconds delai);
  // Answers ping `numero` as a toolkit does: sent back to the root window.
  void repondre(std::uint32_t numero);
  void detruire();

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

// The clipboard's text as `xclip -o -selection clipboard` reads it (ten
// seconds at most). Its owner must be serving its main loop meanwhile.
ResultatProcessus lire_presse_papiers();

// Every keysym of every keycode of the current display's keymap, to see that
// it is left as it was found. Empty without a display.
std::vector<unsigned long> carte_clavier();
// How many keycodes the keymap leaves without any symbol.
std::size_t touches_sans_symbole();

// Locks or unlocks Caps Lock on the current display, as the user's key would.
void verrouiller_majuscules(bool verrouille);

}  // namespace zelto::test
