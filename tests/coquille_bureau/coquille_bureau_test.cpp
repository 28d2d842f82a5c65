// The web-view shell and the GTK-backed application handle in this process,
// on a private Xvfb and session bus: a small page of the test's own served
// through the `zelto` scheme, driven with scripts run in its web view.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <thread>

#include "commun/json.hpp"
#include "plateforme/fil_principal.hpp"
#include "plateforme/gtk/application_gtk.hpp"
#include "plateforme/gtk/coquille.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

using json = nlohmann::json;

// With no script-src here, the page's script directive has to be built from default-src; the
// scheme test checks the resulting header.
const std::string POLITIQUE =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";
// Reported by the stub for its pages. The tests look for this same text in the served header and
// do not compare it with a script's content.
const std::string HACHAGE = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// The ids "texte", "lien" and "champ" are the targets of the context-menu test, and the large
// fonts give the clicks a generous area. The script is a separate file, so 'self' is enough to
// allow it.
const char* const PAGE =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
    "<script type=\"module\" crossorigin src=\"/client.js\"></script></head><body>"
    "<p id=\"texte\" style=\"font-size:40px\">essai <a id=\"lien\" href=\"/index.html\">lien</a></p>"
    "<input id=\"champ\" value=\"un mot\" style=\"font-size:30px\"></body></html>";

// The page's side: received events, a promise-free call helper, and a first
// call once the module has run.
const char* const CLIENT = R"(
window.recus = [];
window.__zelto_evenement = (nom, charge) => { window.recus.push([nom, charge]); };
window.appeler = async (commande, args) => {
  try { return {ok: await window.webkit.messageHandlers.zelto.postMessage({commande, arguments: args})}; }
  catch (e) { return {erreur: e.message}; }
};
window.webkit.messageHandlers.zelto.postMessage({commande: "pret", arguments: {}});
)";

// Serves just two files, the page and its script; any other key gives nullopt, which the scheme
// turns into a 404.
class ActifsEssai : public SourceActifs {
 public:
  std::optional<std::vector<unsigned char>> lire(std::string_view cle) const override {
    const auto f = fichiers_.find(std::string(cle));
    if (f == fichiers_.end()) return std::nullopt;
    return std::vector<unsigned char>(f->second.first.begin(), f->second.first.end());
  }
  std::string type_contenu(std::string_view cle) const override {
    const auto f = fichiers_.find(std::string(cle));
    return f == fichiers_.end() ? "application/octet-stream" : f->second.second;
  }
  std::vector<HachageCsp> hachages(std::string_view) const override { return {{HachageCsp::Sorte::Script, HACHAGE}}; }

 private:
  std::map<std::string, std::pair<std::string, std::string>> fichiers_{{"/index.html", {PAGE, "text/html"}},
                                                                       {"/client.js", {CLIENT, "text/javascript"}}};
};

// Builds a fresh context for each fixture: one undecorated window labelled "main", the policy, the
// permissions and the two files.
ContexteCoquille contexte_essai() {
  ContexteCoquille contexte;
  contexte.identite = {"Zelto", "0.2.0", "org.malvorenta.zelto.desktop", "Zelto", "", "", "zelto"};
  contexte.fenetre = {.label = "main",
                      .page = "index.html",
                      .titre = "Zelto",
                      .largeur = 560,
                      .hauteur = 640,
                      .largeur_min = 460,
                      .hauteur_min = 420,
                      .decorations = false};
  contexte.politique = POLITIQUE;
  // Holds more names than are granted below, so that the tests can reach three outcomes: served,
  // known but refused, and unknown.
  contexte.permissions.catalogue = {"shell:event|listen",    "shell:event|unlisten",        "shell:window|minimize",
                                    "shell:window|hide",     "shell:window|start_dragging", "shell:window|close",
                                    "shell:window|set_size", "shell:window|maximize",       "shell:window|show"};
  // Granted under the label of the window created above; the two must match, or every shell
  // service would be refused.
  contexte.permissions.accordees["main"] = {"shell:event|listen", "shell:event|unlisten", "shell:window|minimize",
                                            "shell:window|hide", "shell:window|start_dragging"};
  contexte.actifs = std::make_shared<ActifsEssai>();
  return contexte;
}

// Serves the default main context until `condition` holds; false after a
// minute without it, so that a hang fails instead of blocking the suite.
bool attendre_que(const std::function<bool()>& condition) {
  // Set by the timer below through its address, so the timer must not outlive this call.
  bool expire = false;
  // The callback uses the comma operator to set the flag and then return G_SOURCE_REMOVE, so the
  // source goes away by itself once it has fired. The timer also wakes the blocking iteration when
  // nothing else happens.
  const guint garde = g_timeout_add_seconds(
      60, [](gpointer e) { return *static_cast<bool*>(e) = true, G_SOURCE_REMOVE; }, &expire);
  while (!condition() && !expire) g_main_context_iteration(nullptr, TRUE);
  // Removed only if it has not fired: after firing, the id is no longer valid and GLib would warn.
  // Left in place, it would later write to a variable that no longer exists.
  if (!expire) g_source_remove(garde);
  // Evaluated once more, so a condition that came true in the very iteration where the time ran
  // out still counts.
  return condition();
}

// Each test gets its own shell, application handle and command handler. Most tests go through
// lancer, which waits for the page's "pret" call before running their body, then talk to the page
// with js or appeler.
class CoquilleBureau : public ::testing::Test {
 protected:
  CoquilleBureau() {
    // The session comes before GTK starts, because gtk_init_check opens the display it finds at
    // that moment.
    SessionBureau::partagee();
    // Static, so GTK is initialised once for the process while each test still checks the result.
    static const bool initialise = gtk_init_check(nullptr, nullptr);
    EXPECT_TRUE(initialise);
    auto creee = Coquille::creer(contexte_essai(), {});
    EXPECT_TRUE(creee) << creee.error();
    coquille = std::move(*creee);
    application = std::make_shared<ApplicationGtk>(*coquille);
    // Receives the calls that the shell does not treat itself. The lambda captures the fixture,
    // which is why the destructor drops the shell while the mutex and the list still exist.
    coquille->installer_gestionnaire([this](Appel& appel) {
      std::lock_guard verrou(mutex);
      // Recorded before the command is looked at, so names the handler turns down are listed too.
      // Tests use this to prove which calls got this far.
      appels.push_back({appel.commande, appel.arguments});
      if (appel.commande == "pret") {
        // Also set again by each new document, since the page's script makes this call whenever it
        // loads; the reload test relies on that.
        pret = true;
        appel.reponse.resoudre("null");
        return true;
      }
      if (appel.commande == "echo") {
        appel.reponse.resoudre(appel.arguments.dump());
        return true;
      }
      // The call is moved into the thread along with its reply, because the reference received
      // here is not to be used after the handler returns.
      if (appel.commande == "echo_plus_tard") {
        // Answered from another thread, as an asynchronous command does.
        std::thread([appel = std::move(appel)]() mutable { appel.reponse.resoudre(appel.arguments.dump()); }).detach();
        return true;
      }
      // Tells the shell that no such command exists; the page then gets "Commande inconnue"
      // followed by the name.
      return false;
    });
  }
  ~CoquilleBureau() override {
    // The application handle was built on a reference to the shell, so it is released first.
    application.reset();
    coquille.reset();
  }

  // Runs the shell; `corps` runs on the main thread once the page has made
  // its first call, then the loop ends. The exit status.
  int lancer(const std::function<void()>& corps) {
    // The body runs inside the preparation callback, where attendre_que turns the main loop by
    // hand. An ASSERT that fails in the body leaves only the body, so quitter is still reached and
    // the loop ends.
    return coquille->executer([&]() -> std::expected<void, std::string> {
      EXPECT_TRUE(attendre_que([&] { return pret.load(); })) << "the page never called";
      // Without a page that answers, each js call in the body would wait out its own minute, so
      // the body is skipped.
      if (pret) corps();
      coquille->quitter(0);
      return {};
    });
  }

  // Requires the window to exist: once it has been closed without a hook, fenetre("main") is null
  // and must be tested directly instead.
  Fenetre& fenetre() { return *coquille->fenetre("main"); }

  // Runs an async function body in the page; its JSON value, or the error.
  std::expected<json, std::string> js(const std::string& corps) {
    // Lives on this stack frame and is filled by the callback, which runs while attendre_que turns
    // the loop below.
    struct Etat {
      bool fini = false;
      std::expected<json, std::string> resultat;
    } etat;
    webkit_web_view_call_async_javascript_function(
        fenetre().vue(), corps.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* vue, GAsyncResult* resultat, gpointer donnees) {
          auto& e = *static_cast<Etat*>(donnees);
          GError* erreur = nullptr;
          JSCValue* valeur =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(vue), resultat, &erreur);
          // A null value means that the script threw or could not run; the message then comes from
          // the GError, which belongs to this callback and is freed here.
          if (valeur == nullptr) {
            e.resultat = std::unexpected(std::string(erreur ? erreur->message : "?"));
            g_clear_error(&erreur);
          } else {
            gchar* texte = jsc_value_to_json(valeur, 0);
            // A result with no JSON form, such as undefined, gives a null text and is read as JSON
            // null.
            e.resultat = texte ? json::parse(texte) : json();
            g_free(texte);
            g_object_unref(valeur);
          }
          e.fini = true;
        },
        &etat);
    if (!attendre_que([&] { return etat.fini; })) return std::unexpected(std::string("no answer from the page"));
    return etat.resultat;
  }

  // Calls a command through the page's own helper and gives back {"ok": value} or {"erreur":
  // message}, so a refusal is an ordinary value to compare. Only a failure of the script itself
  // fails the test here.
  json appeler(const std::string& commande, const json& arguments = json::object()) {
    // The name is quoted as a JSON string and the arguments are dumped as JSON, both of which are
    // valid JavaScript literals, so accents and quotes need no further care.
    auto r = js("return await window.appeler(" + chaine_json(commande) + ", " + arguments.dump() + ");");
    EXPECT_TRUE(r) << r.error();
    return r.value_or(json());
  }

  // Reads the events the page has stored so far, as [name, payload] pairs in order of arrival. It
  // turns the main loop while waiting, so more events may arrive between two calls.
  json recus() { return js("return window.recus;").value_or(json()); }

  std::unique_ptr<Coquille> coquille;
  std::shared_ptr<ApplicationGtk> application;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> appels;
  // Atomic, and reset by the reload test to wait for the first call of a new document.
  std::atomic<bool> pret = false;
};

TEST_F(CoquilleBureau, LeTexteAccentueTraverseLePontDansLesDeuxSens) {
  // Mixes two-byte and three-byte characters, a no-break space and a line break, so that an
  // encoding or escaping slip in either direction changes the text.
  const std::string texte = "Réglé « ça » d’abord…\u00a0!\nFin — 日本";
  lancer([&] {
    EXPECT_EQ(appeler("echo", {{"texte", texte}}), json({{"ok", {{"texte", texte}}}}));
    // Same exchange, but the reply is given from a detached thread after the handler has returned.
    EXPECT_EQ(appeler("echo_plus_tard", {{"texte", texte}}), json({{"ok", {{"texte", texte}}}}));
  });
  std::lock_guard verrou(mutex);
  // The page's own "pret" comes first, then the two echoes, so index 1 is the text as the handler
  // received it, before its return trip.
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_EQ(appels[1].second.at("texte").get<std::string>(), texte);
}

TEST_F(CoquilleBureau, ServicesDeLaFenetreAccordesOuRefuses) {
  lancer([&] {
    struct Cas {
      const char* commande;
      json attendu;
    };
    // Called with empty arguments. "listen" and "start_dragging" are granted, so their errors come
    // from the services themselves: one lacks the event's name, the other has no button press to
    // follow. "voler" is in no catalogue, and "lire_reglages_" is turned down by the handler.
    const Cas cas[] = {
        {"shell:window|minimize", {{"ok", nullptr}}},
        {"shell:window|close", {{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|close"}}},
        {"shell:window|set_size",
         {{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|set_size"}}},
        {"shell:window|maximize",
         {{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|maximize"}}},
        {"shell:window|show", {{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|show"}}},
        {"shell:window|voler", {{"erreur", "Commande inconnue : shell:window|voler"}}},
        {"lire_reglages_", {{"erreur", "Commande inconnue : lire_reglages_"}}},
        {"shell:event|listen",
         {{"erreur", "Argument invalide pour shell:event|listen : « evenement » doit être un texte"}}},
        {"shell:window|start_dragging", {{"erreur", "aucun appui de bouton à suivre"}}},
    };
    for (const auto& c : cas) {
      SCOPED_TRACE(c.commande);
      EXPECT_EQ(appeler(c.commande), c.attendu);
    }
    // The minimise request above was served, yet the window still counts as visible; only the hide
    // that follows changes that.
    EXPECT_TRUE(fenetre().visible());
    EXPECT_EQ(appeler("shell:window|hide"), json({{"ok", nullptr}}));
    EXPECT_FALSE(fenetre().visible());
  });
  // Refused names never reach the command handler.
  std::lock_guard verrou(mutex);
  std::vector<std::string> noms;
  for (const auto& a : appels) noms.push_back(a.first);
  // Among the calls made, only the name without a "shell:" prefix came through. Even the unknown
  // "shell:window|voler" was answered by the shell.
  EXPECT_EQ(noms, (std::vector<std::string>{"pret", "lire_reglages_"}));
}

TEST_F(CoquilleBureau, UnEvenementAtteintLesEcouteursEtSArreteApresUnlisten) {
  // Accents, a line break and quotes: the payload is placed in a script, where a badly escaped one
  // would break the call.
  const std::string charge = chaine_json("Aucun son « capté »\navec \"guillemets\"");
  lancer([&] {
    const auto id = appeler("shell:event|listen", {{"evenement", "dictee-probleme"}});
    // Checked before use, because the id is sent back below to stop listening.
    ASSERT_TRUE(id.at("ok").is_number_unsigned()) << id;
    // From another thread, as a dictation reports.
    std::thread([&] { EXPECT_TRUE(application->emettre("dictee-probleme", charge)); }).join();
    // The emitting thread was joined from the main thread, so emettre returned without the main
    // loop having turned. The event reaches the page only now, while this wait turns the loop.
    EXPECT_TRUE(attendre_que([&] { return recus().size() == 1; }));
    EXPECT_EQ(recus(), json::array({json::array({"dictee-probleme", json::parse(charge)})}));

    EXPECT_EQ(appeler("shell:event|unlisten", {{"evenement", "dictee-probleme"}, {"id", id.at("ok")}}),
              json({{"ok", nullptr}}));
    // Returns true although nobody listens any more: the result says that the event was accepted,
    // not that the page received it.
    EXPECT_TRUE(application->emettre("dictee-probleme", "\"après\""));
    EXPECT_TRUE(application->emettre("modele-progression", "{\"octets\":1}"));  // nobody listens
    // Events go out in order: once a later one has arrived, the others would have too.
    appeler("shell:event|listen", {{"evenement", "temoin"}});
    EXPECT_TRUE(application->emettre("temoin", "1"));
    EXPECT_TRUE(attendre_que([&] { return recus().size() == 2; }));
    // Had "après" or the progress event reached the page, it would stand in second place instead
    // of this one.
    EXPECT_EQ(recus().back(), json::array({"temoin", 1}));
  });
  // An unfinished JSON text is refused at once, before any question of listeners.
  EXPECT_FALSE(application->emettre("temoin", "{"));
}

// A frame of the page has the handler too, but its calls carry no mark of
// the page: refused with the command's name, and the handler never sees them.
TEST_F(CoquilleBureau, UnCadreDeLaPageNAtteintNiLeGestionnaireNiLaCoquille) {
  lancer([&] {
    // Adds a frame, calls the bridge through the frame's own window object and removes the frame
    // even when the call fails, so the second call starts from the same page.
    const auto depuis_cadre = [&](const std::string& commande) {
      auto r =
          js("const cadre = document.body.appendChild(document.createElement('iframe'));"
             "try { return {ok: await cadre.contentWindow.webkit.messageHandlers.zelto.postMessage("
             "{commande: " +
             chaine_json(commande) +
             ", arguments: {texte: 'x'}})}; }"
             "catch (e) { return {erreur: e.message}; } finally { cadre.remove(); }");
      // The refusal is caught in the page and returned as a value, so a failure here means that
      // the script itself did not run.
      EXPECT_TRUE(r) << r.error();
      return r.value_or(json());
    };
    EXPECT_EQ(depuis_cadre("echo"), json({{"erreur", "Commande refusée hors de la page de l’application : echo"}}));
    EXPECT_EQ(depuis_cadre("shell:window|hide"),
              json({{"erreur", "Commande refusée hors de la page de l’application : shell:window|hide"}}));
    // The refused hide had no effect, although the same command is granted to the page in this
    // window.
    EXPECT_TRUE(fenetre().visible());
    // The page itself is still served.
    EXPECT_EQ(appeler("echo", {{"texte", "y"}}), json({{"ok", {{"texte", "y"}}}}));
  });
  std::lock_guard verrou(mutex);
  std::vector<std::string> noms;
  for (const auto& a : appels) noms.push_back(a.first);
  // Only the page's own echo is listed; the frame's echo, with the same name, would have made a
  // third entry.
  EXPECT_EQ(noms, (std::vector<std::string>{"pret", "echo"}));
}

// The label an item shows, read through the toolkit's action, the only way
// WebKit gives it.
std::string libelle_element(WebKitContextMenuItem* element) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // May be null, in which case the item is reported with an empty label instead of failing here.
  GtkAction* action = webkit_context_menu_item_get_action(element);
  const gchar* libelle = action != nullptr ? gtk_action_get_label(action) : nullptr;
#pragma GCC diagnostic pop
  return libelle != nullptr ? libelle : "";
}

// Whether each editing item of a menu can be chosen, by its action.
std::map<WebKitContextMenuAction, bool> etats_actifs(WebKitContextMenu* menu) {
  std::map<WebKitContextMenuAction, bool> etats;
  // The list and its items belong to the menu, so nothing is freed.
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* element = static_cast<WebKitContextMenuItem*>(l->data);
    GAction* action = webkit_context_menu_item_get_gaction(element);
    // Separators and items without an action cannot be chosen, so they are left out of the map.
    // For the field's menu this gives five entries for six items.
    if (!webkit_context_menu_item_is_separator(element) && action != nullptr)
      etats[webkit_context_menu_item_get_stock_action(element)] = g_action_get_enabled(action);
  }
  return etats;
}

// A copy of what the menu held when the signal came. The menu itself may be gone by the time the
// test compares, so no pointer to it is kept.
struct MenuVu {
  std::vector<WebKitContextMenuAction> actions;
  std::vector<std::string> libelles;
  std::map<WebKitContextMenuAction, bool> actifs;
};

// Right clicks on the text, on a link and in a field: only the field gets a
// menu, and it holds editing items alone (no Back, Reload, Open Link…),
// labelled in French although this process runs in the C locale.
TEST_F(CoquilleBureau, LeMenuContextuelNOffreQueLEditionDansUnChamp) {
  std::vector<MenuVu> menus;
  // Static because the emission hook below is a lambda without captures and is given no user data.
  static std::map<WebKitContextMenuAction, bool> actifs_webkit;
  lancer([&] {
    // After the shell's handler: it sees the menu as the shell leaves it, and
    // keeps it from being shown.
    g_signal_connect(fenetre().vue(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer donnees) -> gboolean {
                       // Reached only when the shell's handler lets the signal go on. Menus it
                       // suppresses, as on the text and the link, never get here, and that is what
                       // the final count of one shows.
                       MenuVu vu;
                       for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
                         auto* element = static_cast<WebKitContextMenuItem*>(l->data);
                         vu.actions.push_back(webkit_context_menu_item_get_stock_action(element));
                         // Separators keep their place in the list of actions but have no label,
                         // hence six actions and five labels.
                         if (!webkit_context_menu_item_is_separator(element))
                           vu.libelles.push_back(libelle_element(element));
                       }
                       vu.actifs = etats_actifs(menu);
                       static_cast<std::vector<MenuVu>*>(donnees)->push_back(vu);
                       // TRUE says the signal is handled, so WebKit does not open the menu and no
                       // pop-up gets in the way of the next click.
                       return TRUE;
                     }),
                     &menus);
    // Each point is 5 pixels in from the left edge, halfway down. For the paragraph this lands on
    // the word "essai", well before the link inside it. Values are rounded because they are used
    // as whole pixels.
    const auto centres = js(R"(
      const centre = id => { const r = document.getElementById(id).getBoundingClientRect();
                             return [Math.round(r.left + 5), Math.round(r.top + r.height / 2)]; };
      return [centre('texte'), centre('lien'), centre('champ')];)");
    ASSERT_TRUE(centres) << centres.error();
    // Every menu WebKit asks for, whatever the handlers then do with it.
    // As WebKit made them: the last one is the field's.
    static int demandes = 0;
    // Reset because the variable is static and would keep its count if the test ran again in the
    // same process.
    demandes = 0;
    const guint crochet = g_signal_add_emission_hook(
        g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint, const GValue* valeurs, gpointer) -> gboolean {
          // Value 0 is the web view that emits, value 1 the menu. The map is overwritten on each
          // request, so after the three clicks it describes the field's menu.
          actifs_webkit = etats_actifs(WEBKIT_CONTEXT_MENU(g_value_get_object(&valeurs[1])));
          // Counts the request and returns TRUE, which keeps the hook installed for the next
          // click.
          return ++demandes, TRUE;
        },
        nullptr, nullptr);
    gint x0 = 0, y0 = 0;
    // The page gives positions relative to the view, while xdotool moves the pointer in screen
    // coordinates; the view's origin makes up the difference.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(fenetre().vue())), &x0, &y0);
    for (int i = 0; i < 3; ++i) {
      const auto& centre = (*centres)[i];
      const auto x = std::to_string(x0 + centre[0].get<int>()), y = std::to_string(y0 + centre[1].get<int>());
      ASSERT_EQ(executer({"xdotool", "mousemove", "--sync", x, y, "click", "3"}).statut, 0);
      // Waits for each click's request before the next one, so the requests cannot overlap and the
      // count must be exactly i + 1.
      EXPECT_TRUE(attendre_que([&] { return demandes == i + 1; })) << "click " << i;
    }
    // The hook applies to the signal for the whole class, so leaving it would affect the web views
    // of later tests.
    g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), crochet);
  });
  ASSERT_EQ(menus.size(), 1u);
  // NO_ACTION is the separator before "select all".
  EXPECT_EQ(menus[0].actions, (std::vector<WebKitContextMenuAction>{
                                  WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                  WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                  WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  // The underscores mark the keyboard mnemonics, which are part of the label's text in GTK.
  EXPECT_EQ(menus[0].libelles,
            (std::vector<std::string>{"Co_uper", "_Copier", "C_oller", "_Supprimer", "_Tout sélectionner"}));
  // Relabelled, each item can be chosen exactly when WebKit allowed it.
  ASSERT_EQ(menus[0].actifs.size(), 5u);
  // Compares the menu left by the shell with the states noted by the hook before it was
  // relabelled. An action that WebKit had not offered would make at() throw.
  for (const auto& [action, actif] : menus[0].actifs) EXPECT_EQ(actif, actifs_webkit.at(action)) << action;
}

// The page's web process ends, asked to or brought down by a call too deep
// for WebKit to carry: the page comes back by itself, a new document that
// calls again. A third end within the minute waits before the next load.
TEST_F(CoquilleBureau, LaPageRevientQuandSonProcessusWebSArrete) {
  ::testing::internal::CaptureStderr();
  // Counts the ends seen by this test's own signal handler, separately from the shell's count.
  int fins = 0;
  lancer([&] {
    g_signal_connect(
        fenetre().vue(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer n) { ++*static_cast<int*>(n); }),
        &fins);
    struct Cas {
      const char* nom;
      std::function<void()> faire_tomber;
    };
    // The two cases give the first and second end, which reload at once, and the stop after the
    // loop gives the third. Adding a case here would bring the wait forward and break the
    // expectations below.
    const Cas cas[] = {
        {"arrêt demandé", [&] { webkit_web_view_terminate_web_process(fenetre().vue()); }},
        {"objet trop profond",
         [&] {
           // Its answer never comes: the process goes down with it.
           (void)js(
               "let o = {}; for (let i = 0; i < 30000; ++i) o = {o};"
               "window.webkit.messageHandlers.zelto.postMessage({commande: 'echo', arguments: o});"
               "return 1;");
         }},
    };
    for (const auto& c : cas) {
      SCOPED_TRACE(c.nom);
      // Leaves a mark on the window object, which a new document does not inherit; finding it
      // missing later proves that the page was really loaded again.
      ASSERT_TRUE(js("window.__marque = 1; return 1;"));
      // Cleared before the process is brought down, so that it can only become true again through
      // the new document's first call.
      pret = false;
      const int avant = fins;
      c.faire_tomber();
      // Both are needed: the count shows that the process ended, and pret that the page came back
      // and its script ran.
      ASSERT_TRUE(attendre_que([&] { return fins == avant + 1 && pret.load(); }));
      EXPECT_EQ(js("return window.__marque ?? null;"), json(nullptr));
      EXPECT_EQ(appeler("echo", {{"texte", c.nom}}), json({{"ok", {{"texte", c.nom}}}}));
    }
    pret = false;
    webkit_web_view_terminate_web_process(fenetre().vue());
    // Waits only for the end, not for the page: the third reload is put off by 30 s, and the test
    // does not sit through it.
    EXPECT_TRUE(attendre_que([&] { return fins == 3; }));
  });
  const auto erreurs = ::testing::internal::GetCapturedStderr();
  // The reason in brackets tells the two causes apart: a requested stop here, a crash for the
  // object nested too deep.
  EXPECT_NE(erreurs.find("page : processus web arrêté (arrêt demandé), la page est chargée à nouveau\n"),
            std::string::npos)
      << erreurs;
  EXPECT_NE(erreurs.find("page : processus web arrêté (plantage), la page est chargée à nouveau\n"), std::string::npos)
      << erreurs;
  EXPECT_NE(erreurs.find("page : processus web arrêté (arrêt demandé), 3 fois en moins de 60 s : nouveau chargement "
                         "dans 30 s\n"),
            std::string::npos)
      << erreurs;
}

TEST_F(CoquilleBureau, LeSchemaServitTypesPolitiqueEt404) {
  lancer([&] {
    // The page fetches its own address, so the status and headers are those that a document really
    // receives through the scheme.
    const auto page = js(R"(
      const r = await fetch("/index.html");
      return {statut: r.status, type: r.headers.get("content-type"), politique: r.headers.get("content-security-policy")};)");
    ASSERT_TRUE(page) << page.error();
    // The header holds the script directive added to the base policy, so the hash given by the
    // stub went all the way to the web view.
    EXPECT_EQ(
        *page,
        json({{"statut", 200}, {"type", "text/html"}, {"politique", POLITIQUE + "; script-src 'self' " + HACHAGE}}));
    // A missing file must give a real HTTP status; were it a network error, fetch would throw and
    // js would return an error instead.
    const auto absent = js(R"(const r = await fetch("/absent.js"); return r.status;)");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(*absent, 404);
  });
}

TEST_F(CoquilleBureau, LaDemandeDeFermeturePasseParLeCrochet) {
  int demandes = 0;
  // The hook returns true to keep the window, which it only hides; the checks below rely on the
  // window still existing.
  coquille->installer_crochet_fermeture([&](Fenetre& f) {
    ++demandes;
    f.cacher();
    return true;
  });
  lancer([&] {
    gtk_window_close(fenetre().fenetre_gtk());
    // GTK delivers the close request from the main loop, not within gtk_window_close, hence the
    // wait.
    EXPECT_TRUE(attendre_que([&] { return demandes == 1; }));
    ASSERT_NE(coquille->fenetre("main"), nullptr);
    EXPECT_FALSE(fenetre().visible());
    // The same window is shown again through the application handle, as nothing was destroyed.
    application->montrer_fenetre();
    EXPECT_TRUE(fenetre().visible());
  });
}

TEST_F(CoquilleBureau, SansCrochetFermerLaFenetreFinitLaBoucle) {
  // Calls executer directly because lancer ends with quitter(0), which would hide whether closing
  // the window is enough to end the loop.
  const int statut = coquille->executer([&]() -> std::expected<void, std::string> {
    gtk_window_close(fenetre().fenetre_gtk());
    return {};
  });
  EXPECT_EQ(statut, 0);
  // The shell no longer knows the window after it closes, so fenetre() must not be used here.
  EXPECT_EQ(coquille->fenetre("main"), nullptr);
}

TEST_F(CoquilleBureau, UnePreparationEnEchecFinitAvec101) {
  ::testing::internal::CaptureStderr();
  // The error returned by the preparation ends the run without a quitter call. Its text is printed
  // after a fixed prefix, and the status is 101 instead of 0.
  const int statut = coquille->executer([]() -> std::expected<void, std::string> { return std::unexpected("icône"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "préparation de l’application : icône\n");
  EXPECT_EQ(statut, 101);
}

// The tray seam: records each change with the thread it ran on.
class PlateauEnregistreur : public ServicePlateau {
 public:
  // Takes the function that stores each line, so the test decides on the locking and on the order
  // of the journal.
  explicit PlateauEnregistreur(std::function<void(std::string)> noter) : noter_(std::move(noter)) {}
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    // Only the recording state is named and any other becomes "autre", which is how the Pret state
    // appears in the journal.
    noter_(std::string("icone ") + (etat == EtatIcone::Enregistrement ? "Enregistrement" : "autre") +
           (FilPrincipal::instance().est_courant() ? " (principal)" : " (autre fil)"));
    return {};
  }
  std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) override {
    noter_("libellé " + std::string(libelle) +
           (FilPrincipal::instance().est_courant() ? " (principal)" : " (autre fil)"));
    // Always fails, so the test can check that an error raised on the main thread comes back to
    // the thread that asked.
    return std::unexpected(std::string("élément absent"));
  }

 private:
  std::function<void(std::string)> noter_;
};

TEST_F(CoquilleBureau, LesChangementsDuPlateauAttendentLeFilPrincipalOccupePuisPassentDansLOrdre) {
  std::vector<std::string> journal;
  auto noter = [&](std::string quoi) {
    // The journal is written from the main thread and from both workers, so each entry is added
    // under the lock.
    std::lock_guard verrou(mutex);
    journal.push_back(std::move(quoi));
  };
  application->installer_plateau(std::make_shared<PlateauEnregistreur>(noter));
  std::thread a, b;
  std::expected<void, std::string> resultat_a, resultat_b;
  const int statut = coquille->executer([&]() -> std::expected<void, std::string> {
    // On the main thread, the change runs at once.
    EXPECT_TRUE(application->definir_etat_icone(EtatIcone::Pret));
    auto& fil = FilPrincipal::instance();
    // Taken as a starting point, since other work may already be queued. The waits below look for
    // one and then two more entries than this.
    const auto deja = fil.en_attente();
    a = std::thread([&] {
      resultat_a = application->definir_etat_icone(EtatIcone::Enregistrement);
      noter("retour A");
    });
    while (fil.en_attente() < deja + 1) std::this_thread::yield();
    // Started only once A's change is in the queue, which fixes the order of the two requests.
    b = std::thread([&] {
      resultat_b = application->definir_libelle_dictee("Arrêter la dictée");
      noter("retour B");
    });
    while (fil.en_attente() < deja + 2) std::this_thread::yield();
    // Written while this callback still holds the main thread. Both changes are queued by now but
    // cannot run until it returns, so this line must come before them in the journal.
    noter("fin de l'occupation");
    // Posted last, so the two changes run before the loop is told to stop; otherwise the threads
    // could be left waiting and the joins below would hang.
    fil.poster([&] { coquille->quitter(0); });
    return {};
  });
  // Joined before the results and the journal are read, since the threads write to both.
  a.join();
  b.join();
  EXPECT_EQ(statut, 0);
  EXPECT_TRUE(resultat_a);
  EXPECT_EQ(resultat_b, std::unexpected(std::string("élément absent")));
  // Position of an entry in the journal. A missing entry gives the size of the journal, so it
  // would rank last.
  const auto rang = [&](const std::string& quoi) {
    return std::find(journal.begin(), journal.end(), quoi) - journal.begin();
  };
  // Six entries: the immediate change, the end of the busy period, the two queued changes and the
  // two returns.
  ASSERT_EQ(journal.size(), 6u) << ::testing::PrintToString(journal);
  EXPECT_EQ(journal[0], "icone autre (principal)");
  EXPECT_EQ(journal[1], "fin de l'occupation");
  EXPECT_EQ(journal[2], "icone Enregistrement (principal)");
  EXPECT_LT(rang("icone Enregistrement (principal)"), rang("libellé Arrêter la dictée (principal)"));
  // Each caller gets control back only after its own change has run. The order between A's return
  // and B's change is not fixed, so it is not checked.
  EXPECT_LT(rang("icone Enregistrement (principal)"), rang("retour A"));
  EXPECT_LT(rang("libellé Arrêter la dictée (principal)"), rang("retour B"));
}

TEST_F(CoquilleBureau, NotifierRendLaMainFaceAUnServeurQuiNeRepondPas) {
  // A server that receives notifications but does not answer them, so a notifier that waited for
  // the reply would be held up here.
  ServeurNotificationsFactice serveur(/*muet=*/true);
  // Showing it would block for libnotify's whole time-out, with a failure.
  EXPECT_EQ(application->notifier("Zelto", "Serveur « muet »"), (std::expected<void, std::string>{}));
  // Invalid text is refused at once with a reason, even though the server is silent.
  EXPECT_EQ(application->notifier("Zelto", "a\xff"),
            std::unexpected(std::string("Notification non affichée : texte UTF-8 invalide")));
  // It was handed off and is under way: the server has it, unanswered.
  std::vector<ServeurNotificationsFactice::Appel> recues;
  // Up to 6000 tries with 10 ms between them, so about a minute at most; the loop ends as soon as
  // one notification is there.
  for (int essai = 0; essai < 6000 && recues.empty(); ++essai) {
    recues = serveur.notifications();
    if (recues.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].corps, "Serveur « muet »");
}

}  // namespace
}  // namespace zelto::test
