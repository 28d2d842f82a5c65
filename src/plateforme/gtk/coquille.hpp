#pragma once
// The desktop web-view shell over GTK 3 and WebKitGTK: the configured window
// with its web view, the `zelto` URI scheme serving the embedded assets, the
// command bridge (page → native through the script message handler `zelto`,
// native → page through window.__zelto_evenement), the shell's own services
// (`shell:event|…`, `shell:window|…`) behind the page's permissions, and the
// event loop with its end.
//
// Threads: everything runs on the main thread (the one that initialised GTK
// and created the shell) except `emettre` and `quitter`, which any thread may
// call and which never wait for the main thread.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/appel.hpp"
#include "plateforme/glib.hpp"
#include "plateforme/gtk/contexte.hpp"
#include "plateforme/gtk/garde_page.hpp"
#include "plateforme/gtk/pont.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GObject GObject;
typedef struct _GCancellable GCancellable;

namespace zelto {

class Coquille;
struct Rappels;

// One window of the shell and its web view. It lives as long as the shell,
// or until the window system destroys it after a close that the close hook
// let through. Its view shows the program's own page and nothing else: other
// navigations, new windows and drops are refused, and a web process that ends,
// or stops answering for DELAI_SANS_REPONSE, is followed by the page loaded
// again.
class Fenetre {
 public:
  const std::string& label() const { return label_; }
  GtkWindow* fenetre_gtk() const { return fenetre_; }
  WebKitWebView* vue() const { return vue_; }

  // Un-minimises, shows, then gives the keyboard focus.
  void montrer();
  void cacher();
  void reduire();
  bool visible() const;
  // Moves the window with the pointer from the last button press in the view.
  std::expected<void, std::string> commencer_deplacement();

  ~Fenetre();
  Fenetre(const Fenetre&) = delete;
  Fenetre& operator=(const Fenetre&) = delete;

 private:
  friend class Coquille;
  friend struct Rappels;
  struct Appui {
    unsigned bouton;
    int x_racine, y_racine;
    std::uint32_t instant;
  };
  Fenetre(Coquille& coquille, std::string label) : coquille_(coquille), label_(std::move(label)) {}
  void charger_page();
  // In place of the page until its next load: a dead frame would say nothing.
  void montrer_avis(const std::string& texte);
  // At a user's press in the view: whether the web process still answers.
  // WebKit's own report comes only once the process has taken an earlier
  // event, which a stopped one never does.
  void sonder();
  // Starts the wait of DELAI_SANS_REPONSE, unless one runs.
  void attendre_reponse();
  void arreter_processus_muet();
  struct Sonde;
  void lacher_sonde();

  Coquille& coquille_;
  std::string label_;
  std::string adresse_page_;
  RelancesPage relances_;
  unsigned rechargement_ = 0;         // the timer of a delayed load, or 0
  unsigned sans_reponse_ = 0;         // the timer of a web process that stopped answering, or 0
  bool arrete_sans_reponse_ = false;  // the shell ended the web process for not answering
  Sonde* sonde_ = nullptr;            // the check under way, or null
  GtkWindow* fenetre_ = nullptr;
  GtkWidget* pile_ = nullptr;  // the view, or the notice of a delayed load
  GtkWidget* avis_ = nullptr;  // that notice's label
  WebKitWebView* vue_ = nullptr;
  Ecouteurs ecouteurs_;
  std::optional<Appui> dernier_appui_;
};

class Coquille {
 public:
  struct Options {
    // WebKit automation for WebDriver: the test build only, never the product.
    // The program then ends, with status 0, when its automation session does.
    bool automatisation = false;
    // The test build only: one more origin ("http://127.0.0.1:PORT") that the
    // window may show, to see that a page from there gets nothing from the
    // bridge. Empty in the product.
    std::string origine_essai;
    // Where the web view keeps its own data (storage, cookies…) and its
    // cache, each made 0700 when missing. Empty: it keeps nothing on disk.
    std::filesystem::path donnees_web;
    std::filesystem::path cache_web;
  };

  // Main thread, GTK initialised. Makes the calling thread the main one (see
  // plateforme/fil_principal.hpp), sets the default window icon and prepares
  // the web context with its scheme; the window comes with `executer`.
  static std::expected<std::unique_ptr<Coquille>, std::string> creer(ContexteCoquille contexte, Options options);
  ~Coquille();
  Coquille(const Coquille&) = delete;
  Coquille& operator=(const Coquille&) = delete;

  const ContexteCoquille& contexte() const { return contexte_; }

  // The handler of every command outside the shell's own services; a name it
  // declines is refused with a text naming it. Main thread, before `executer`.
  void installer_gestionnaire(GestionnaireCommandes gestionnaire) { gestionnaire_ = std::move(gestionnaire); }

  // Called on the main thread when the window system asks to close a window
  // (its close button, a keyboard shortcut of the window manager). True keeps
  // the window, which the hook may hide; false lets it close, and the last
  // window closed ends the event loop with status 0. Without a hook, windows
  // close.
  using CrochetFermeture = std::function<bool(Fenetre&)>;
  void installer_crochet_fermeture(CrochetFermeture crochet) { crochet_fermeture_ = std::move(crochet); }

  // Creates the configured window (shown when the configuration says so) and
  // loads its page, runs `preparation` once on the main thread as the event
  // loop starts, then serves until `quitter`. A failed preparation is written
  // as one diagnostic line and ends the loop with status 101. Work still
  // queued for the main thread runs before it returns the exit status; work
  // handed over after that is refused.
  using Preparation = std::function<std::expected<void, std::string>()>;
  int executer(Preparation preparation = {});

  // Any thread: ends the event loop, which then returns `statut`. The first
  // request wins.
  void quitter(int statut);

  // Any thread: the end asked by the user or the session. Each page first
  // writes what it still holds (the function window.__zelto_avant_fin that
  // the page defines, awaited), then the loop ends with `statut`: once every
  // page has answered, or after DELAI_PAGES_FIN when one does not. The first
  // request wins, here and with `quitter`.
  static constexpr std::chrono::milliseconds DELAI_PAGES_FIN{3000};
  void terminer(int statut);

  // Main thread: the window with that label, or null.
  Fenetre* fenetre(std::string_view label);

  // Any thread, without waiting: the event goes, on the main thread, to every
  // web view whose page listens to it. Fails on a payload that is not JSON or
  // once the loop has ended.
  std::expected<void, std::string> emettre(std::string_view evenement, std::string charge_json);
  // Main thread: as `emettre` when a page listens to the event; otherwise
  // kept for the first page that comes to listen to it (at start-up the page
  // is still loading), then forgotten.
  std::expected<void, std::string> emettre_ou_garder(std::string_view evenement, std::string charge_json);

 private:
  Coquille(ContexteCoquille contexte, Options options);
  std::expected<void, std::string> preparer_contexte_web();
  Fenetre& creer_fenetre(const ConfigurationFenetre& configuration);
  void traiter(Fenetre& fenetre, MessagePont message, CanalReponse reponse);
  std::expected<nlohmann::json, std::string> service(Fenetre& fenetre, std::string_view commande,
                                                     const nlohmann::json& arguments);
  void fenetre_detruite(Fenetre& fenetre);
  void vider_pages_puis_quitter(int statut);
  void page_videe();

  friend struct Rappels;

  ContexteCoquille contexte_;
  Options options_;
  RefG<WebKitWebContext> contexte_web_;
  BoucleG boucle_;
  std::vector<std::unique_ptr<Fenetre>> fenetres_;
  GestionnaireCommandes gestionnaire_;
  CrochetFermeture crochet_fermeture_;
  // The mark of the program's own page (see garde_page.hpp).
  std::string jeton_;
  // The automation session that ends the program when it goes (test build).
  GObject* session_automatisation_ = nullptr;
  std::atomic<bool> fin_demandee_ = false;
  std::atomic<int> statut_ = 0;
  // An end waiting for the pages (main thread): the answers still awaited and
  // the timer that gives up on them. Answers of a shell that is gone are
  // cancelled before they arrive.
  struct FinPages {
    int statut = 0;
    std::size_t attendues = 0;
    unsigned minuterie = 0;
  };
  std::optional<FinPages> fin_pages_;
  // Events that no page listened to yet: (name, script that delivers it).
  std::vector<std::pair<std::string, std::string>> evenements_gardes_;
  RefG<GCancellable> annulation_;
};

}  // namespace zelto
