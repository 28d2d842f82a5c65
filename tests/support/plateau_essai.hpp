#pragma once
// The tray from the outside, on the session bus of a SessionBureau: a fake
// StatusNotifierWatcher (tests/outils/observateur_plateau.py), a client that
// reads a StatusNotifierItem and its dbusmenu as a panel would, and a thread
// that runs GLib's default main context for a tray living in the test process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/session_bureau.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace zelto::test {

// Ready when constructed: the name is owned.
class ObservateurPlateauFactice {
 public:
  ObservateurPlateauFactice();
  struct Inscription {
    std::string expediteur;  // unique bus name of the caller
    std::string service;     // the argument: an object path or a bus name
  };
  // The next registration of an item; nullopt when `delai` passes first.
  std::optional<Inscription> prochaine_inscription(std::chrono::milliseconds delai = 20s);
  // The items it holds, read as a host reads them (RegisteredStatusNotifierItems).
  // The call goes behind every registration that reached the bus before it.
  std::vector<std::string> items();

 private:
  std::optional<ProcessusFils> processus_;
};

// One menu entry as GetLayout gives it.
struct EntreeMenu {
  std::int32_t id = 0;
  std::string type;    // "" for a standard item, "separator"
  std::string texte;   // "label"
  bool active = true;  // "enabled", true when absent
  bool operator==(const EntreeMenu&) const = default;
};

// A pixmap of IconPixmap: width, height, ARGB32 bytes in network order.
struct PixmapPlateau {
  int largeur = 0, hauteur = 0;
  std::vector<unsigned char> argb;
};

// A connection of its own to the session bus; blocking calls with a time-out.
class ClientPlateau {
 public:
  ClientPlateau(std::string bus, std::string chemin);
  ~ClientPlateau();
  ClientPlateau(const ClientPlateau&) = delete;
  ClientPlateau& operator=(const ClientPlateau&) = delete;

  // Throws std::runtime_error on a D-Bus error.
  std::string texte(const char* propriete);
  bool booleen(const char* propriete);
  std::string chemin_objet(const char* propriete);
  std::string infobulle();  // the ToolTip's title
  std::vector<PixmapPlateau> pixmaps(const char* propriete = "IconPixmap");
  void appeler(const char* methode);  // Activate, SecondaryActivate, ContextMenu at (0, 0)

  std::vector<EntreeMenu> menu();
  // Sends "clicked" for the entry with that text.
  void cliquer(const std::string& texte);

  // Waits for the item's signal (NewIcon, NewToolTip…) emitted after the
  // client subscribed, which it does at construction.
  bool attendre_signal(const std::string& nom, std::chrono::milliseconds delai = 20s);

 private:
  GVariant* appel(const char* chemin, const char* interface, const char* methode, GVariant* parametres);
  GVariant* propriete(const char* nom);

  std::string bus_;
  std::string chemin_;
  GMainContext* contexte_ = nullptr;
  GDBusConnection* connexion_ = nullptr;
  unsigned abonnement_ = 0;
  std::vector<std::string> signaux_;
};

// GLib's default main context run by a thread of its own, for code under test
// that expects to live on the main thread.
class BoucleAnnexe {
 public:
  BoucleAnnexe();
  ~BoucleAnnexe();
  // Runs `f` on the loop's thread and waits for it.
  void executer(std::function<void()> f);

 private:
  GMainLoop* boucle_ = nullptr;
  std::thread fil_;
};

}  // namespace zelto::test
