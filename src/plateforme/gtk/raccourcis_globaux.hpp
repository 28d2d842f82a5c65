#pragma once
// Global keyboard shortcuts: a shortcut text parsed into a key and its
// modifiers, and the service that grabs it for the whole desktop and calls a
// handler when it goes down and when it is let go.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

// Modifier bits of a shortcut.
enum Modificateur : unsigned {
  MOD_MAJ = 1u << 0,
  MOD_CONTROLE = 1u << 1,
  MOD_ALT = 1u << 2,
  MOD_SUPER = 1u << 3,
};

struct Raccourci {
  unsigned modificateurs = 0;  // Modificateur bits
  std::uint32_t touche = 0;    // X keysym of the key, lower case for letters
  bool operator==(const Raccourci&) const = default;
};

// Words joined by "+": modifiers ("CommandOrControl", "Control", "Ctrl",
// "Super", "Alt", "Shift", any letter case), then exactly one key named as an
// X keysym ("space", "F9", "a", "Return"), its letter case free. The error
// describes what is wrong.
std::expected<Raccourci, std::string> analyser_raccourci(std::string_view texte);

enum class EvenementRaccourci { Appui, Relachement };

// Called on the service's listener thread, never while the service holds a
// lock of its own.
using GestionnaireRaccourci = std::function<void(const Raccourci&, EvenementRaccourci)>;

// What the application needs of the service. Registration and unregistration
// run on the main thread.
class ServiceRaccourcis {
 public:
  virtual ~ServiceRaccourcis() = default;
  // Grabs the combination for the whole desktop. The error describes why not,
  // for instance that another application holds it already.
  virtual std::expected<void, std::string> enregistrer(const Raccourci& raccourci,
                                                       GestionnaireRaccourci gestionnaire) = 0;
  // Releases every shortcut this process registered.
  virtual std::expected<void, std::string> tout_desenregistrer() = 0;
};

// No service to reach (no X display): every registration fails with the
// reason it was not created.
class ServiceRaccourcisAbsent final : public ServiceRaccourcis {
 public:
  explicit ServiceRaccourcisAbsent(std::string raison) : raison_(std::move(raison)) {}
  std::expected<void, std::string> enregistrer(const Raccourci&, GestionnaireRaccourci) override {
    return std::unexpected(raison_);
  }
  std::expected<void, std::string> tout_desenregistrer() override { return {}; }

 private:
  std::string raison_;
};

// The service over Xlib. It has an X connection of its own, whose listener
// thread waits in one blocking poll on that connection and on a wake-up
// descriptor; grabs are made by the registering thread on that connection and
// checked one by one, so a combination that another client holds comes back
// as an error here, not through the process-wide X error handler. A held
// combination gives one press and one release (the keyboard's auto-repeat is
// filtered; the release is the key's own, whatever modifiers are still down).
// After a keyboard mapping change the grabs are made again.
class RaccourcisX11 final : public ServiceRaccourcis {
 public:
  // Connects to `affichage`, or to DISPLAY when null.
  static std::expected<std::unique_ptr<RaccourcisX11>, std::string> creer(const char* affichage = nullptr);
  // Stops and joins the listener, then closes the connection: the grabs go with it.
  ~RaccourcisX11() override;
  RaccourcisX11(const RaccourcisX11&) = delete;
  RaccourcisX11& operator=(const RaccourcisX11&) = delete;

  std::expected<void, std::string> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) override;
  std::expected<void, std::string> tout_desenregistrer() override;

  // On the listener thread while a handler runs: the X server time (in
  // milliseconds, the server's clock) of the key event it handles. Latency
  // measurements start from it.
  static std::optional<std::uint32_t> instant_evenement();

  // How many keyboard mapping changes the service has followed, its grabs
  // made again; and a wait for one more than `vus` (the count at the end).
  std::uint64_t changements_clavier();
  std::uint64_t attendre_changement_clavier(std::uint64_t vus, std::chrono::milliseconds delai);

  struct Etat;

 private:
  explicit RaccourcisX11(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;
};

}  // namespace zelto
