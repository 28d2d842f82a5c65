#include "plateforme/gtk/coquille.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "plateforme/fil_principal.hpp"
#include "plateforme/glib.hpp"
#include "plateforme/gtk/actifs.hpp"

namespace zelto {

namespace {

constexpr const char* SCHEMA = "zelto";
constexpr const char* NOM_PONT = "zelto";

// The page's pending reply, answered on the main thread. Dropped anywhere
// else (the loop has ended and refused the answer), it is left to the
// process's end: WebKit's objects belong to the main thread.
class ReponseScript {
 public:
  ReponseScript(WebKitScriptMessageReply* reponse, JSCContext* contexte)
      : reponse_(webkit_script_message_reply_ref(reponse)), contexte_(retenir(contexte)) {}
  ReponseScript(ReponseScript&&) noexcept = default;
  ReponseScript& operator=(ReponseScript&&) = delete;
  ~ReponseScript() {
    if (FilPrincipal::instance().est_courant()) return;
    (void)reponse_.release();
    (void)contexte_.release();
  }

  void repondre(bool ok, const std::string& valeur) {
    if (!ok) return webkit_script_message_reply_return_error_message(reponse_.get(), valeur.c_str());
    auto resultat = reprendre(jsc_value_new_from_json(contexte_.get(), valeur.c_str()));
    if (!resultat || jsc_context_get_exception(contexte_.get()) != nullptr) {
      jsc_context_clear_exception(contexte_.get());
      return webkit_script_message_reply_return_error_message(reponse_.get(), "Réponse illisible de la commande");
    }
    webkit_script_message_reply_return_value(reponse_.get(), resultat.get());
  }

 private:
  PossedeG<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reponse_;
  RefG<JSCContext> contexte_;
};

CanalReponse canal(WebKitScriptMessageReply* reponse, JSCContext* contexte) {
  return CanalReponse([script = ReponseScript(reponse, contexte)](bool ok, std::string valeur) mutable {
    if (FilPrincipal::instance().est_courant()) return script.repondre(ok, valeur);
    poster_fil_principal(
        [script = std::move(script), ok, valeur = std::move(valeur)]() mutable { script.repondre(ok, valeur); });
  });
}

std::expected<std::string, std::string> argument_texte(const nlohmann::json& arguments, const char* cle,
                                                       std::string_view commande) {
  if (arguments.is_object()) {
    const auto valeur = arguments.find(cle);
    if (valeur != arguments.end() && valeur->is_string()) return valeur->get<std::string>();
  }
  return std::unexpected(fmt::format("Argument invalide pour {} : « {} » doit être un texte", commande, cle));
}

bool contenu_local(WebKitWebView* vue) {
  const char* uri = webkit_web_view_get_uri(vue);
  return uri != nullptr && std::string_view(uri).starts_with(ADRESSE_PAGE);
}

// A text property of the page's call, as the page holds it; nullopt when it is
// absent, not a text, or not valid Unicode.
std::optional<std::string> propriete_texte(JSCValue* valeur, const char* nom) {
  if (!jsc_value_is_object(valeur)) return std::nullopt;
  auto propriete = reprendre(jsc_value_object_get_property(valeur, nom));
  if (!propriete || !jsc_value_is_string(propriete.get())) return std::nullopt;
  ChaineG json(jsc_value_to_json(propriete.get(), 0));
  if (!json) return std::nullopt;
  const auto texte = nlohmann::json::parse(json.get(), nullptr, false);
  if (!texte.is_string()) return std::nullopt;
  return texte.get<std::string>();
}

// The editing actions that a text field's menu keeps; the rest of WebKit's
// menu (Back, Reload, Open Link, Inspect…) belongs to a browser.
bool action_d_edition(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return true;
    default: return false;
  }
}

// The French label of an editing item: WebKit labels its own items in the
// locale's language, English under LANG=C, while the page is French throughout.
const char* libelle_edition(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Co_uper";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "_Copier";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "C_oller";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Coller sans mise en _forme";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "_Supprimer";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "_Tout sélectionner";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "Aucune suggestion";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "_Ignorer l’orthographe";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "_Apprendre l’orthographe";
    default: return nullptr;
  }
}

// Each editing item again, with its French label and its enabled state (Cut
// stays greyed out without a selection). A spelling guess keeps its word.
void franciser(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> elements;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next)
    elements.push_back(static_cast<WebKitContextMenuItem*>(l->data));
  for (guint position = 0; position < elements.size(); ++position) {
    WebKitContextMenuItem* ancien = elements[position];
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(ancien);
    const char* libelle = libelle_edition(action);
    if (libelle == nullptr) continue;
    WebKitContextMenuItem* nouveau = webkit_context_menu_item_new_from_stock_action_with_label(action, libelle);
    GAction* avant = webkit_context_menu_item_get_gaction(ancien);
    GAction* apres = webkit_context_menu_item_get_gaction(nouveau);
    if (avant != nullptr && G_IS_SIMPLE_ACTION(apres))
      g_simple_action_set_enabled(G_SIMPLE_ACTION(apres), g_action_get_enabled(avant));
    webkit_context_menu_insert(menu, nouveau, static_cast<gint>(position));
    webkit_context_menu_remove(menu, ancien);
  }
}

// Keeps the editing items, with no separator at either end or twice in a row.
void garder_edition(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> retires;
  bool separateur_possible = false;
  WebKitContextMenuItem* separateur_en_attente = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* element = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(element)) {
      if (!separateur_possible || separateur_en_attente != nullptr)
        retires.push_back(element);
      else
        separateur_en_attente = element;
      continue;
    }
    if (!action_d_edition(webkit_context_menu_item_get_stock_action(element))) {
      retires.push_back(element);
      continue;
    }
    separateur_possible = true;
    separateur_en_attente = nullptr;
  }
  if (separateur_en_attente != nullptr) retires.push_back(separateur_en_attente);
  for (auto* element : retires) webkit_context_menu_remove(menu, element);
}

// (major, minor, micro) of a "0.2.0" version text; missing parts are 0.
std::array<guint64, 3> parties_version(std::string_view version) {
  std::array<guint64, 3> parties{};
  for (auto& partie : parties) {
    const auto fin = std::from_chars(version.data(), version.data() + version.size(), partie).ptr;
    version.remove_prefix(static_cast<std::size_t>(fin - version.data()));
    if (!version.starts_with('.')) break;
    version.remove_prefix(1);
  }
  return parties;
}

// The notice shown while the page's load waits, on the page's own colours;
// its label goes to `libelle`.
GtkWidget* creer_avis(GtkWidget*& libelle) {
  static constexpr const char* STYLE =
      "#zelto-avis { background-color: #0e0e16; color: #f2f0ec; font-size: 15px; padding: 24px; }";
  auto style = reprendre(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style.get(), STYLE, -1, nullptr);
  GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(boite, "zelto-avis");
  libelle = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(libelle), TRUE);
  gtk_label_set_justify(GTK_LABEL(libelle), GTK_JUSTIFY_CENTER);
  gtk_widget_set_name(libelle, "zelto-avis");
  for (GtkWidget* element : {boite, libelle})
    gtk_style_context_add_provider(gtk_widget_get_style_context(element), GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_box_set_center_widget(GTK_BOX(boite), libelle);
  gtk_widget_show(libelle);
  return boite;
}

// The web view's data in the folders given, never in WebKit's defaults beside
// them (folders named after the executable, open to all); in memory alone when
// there are none.
RefG<WebKitWebsiteDataManager> donnees_site(const Coquille::Options& options) {
  if (!options.donnees_web.empty() && !options.cache_web.empty()) {
    auto donnees = creer_dossiers(options.donnees_web, MODE_DOSSIER_PRIVE);
    auto cache = creer_dossiers(options.cache_web, MODE_DOSSIER_PRIVE);
    if (donnees && cache)
      return reprendre(webkit_website_data_manager_new("base-data-directory", options.donnees_web.c_str(),
                                                       "base-cache-directory", options.cache_web.c_str(), nullptr));
    ligne_diagnostic(
        fmt::format("page : données du site gardées en mémoire ({})", !donnees ? donnees.error() : cache.error()));
  }
  return reprendre(webkit_website_data_manager_new_ephemeral());
}

}  // namespace

// The view's construction alone, never inlined: the leak checker excuses what
// WebKit keeps of every view it builds by naming this frame.
[[gnu::noinline]] static WebKitWebView* construire_vue_web(WebKitWebContext* contexte,
                                                           WebKitUserContentManager* contenu, WebKitSettings* reglages,
                                                           bool automatisation) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager", contenu,
                                      "settings", reglages, "is-controlled-by-automation",
                                      automatisation ? TRUE : FALSE, nullptr));
}

// A check that the web process answers; its window, while it waits for it.
struct Fenetre::Sonde {
  Fenetre* fenetre;
};

// GLib's entry points into the shell: noexcept, the object as user data.
struct Rappels {
  static void sur_requete(WebKitURISchemeRequest* requete, gpointer donnees) noexcept try {
    auto& coquille = *static_cast<Coquille*>(donnees);
    auto servi = servir_actif(*coquille.contexte_.actifs, coquille.contexte_.politique,
                              webkit_uri_scheme_request_get_path(requete));
    const auto taille = servi.octets.size();
    auto* octets = new std::vector<unsigned char>(std::move(servi.octets));
    OctetsG donnees_g(g_bytes_new_with_free_func(
        octets->data(), octets->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); },
        octets));
    auto flux = reprendre(g_memory_input_stream_new_from_bytes(donnees_g.get()));
    auto reponse = reprendre(webkit_uri_scheme_response_new(flux.get(), static_cast<gint64>(taille)));
    webkit_uri_scheme_response_set_status(reponse.get(), static_cast<guint>(servi.statut),
                                          servi.statut == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(reponse.get(), servi.type.c_str());
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(entetes, "Content-Security-Policy", servi.politique.c_str());
    // Also as a header, for the page's own fetch calls.
    soup_message_headers_append(entetes, "Content-Type", servi.type.c_str());
    webkit_uri_scheme_response_set_http_headers(reponse.get(), entetes);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(requete, reponse.get());
  } catch (...) {
    ligne_exception("schéma zelto");
    ErreurG erreur;
    g_set_error_literal(erreur, G_IO_ERROR, G_IO_ERROR_FAILED, "ressource indisponible");
    webkit_uri_scheme_request_finish_error(requete, erreur.get());
  }

  static gboolean sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                              gpointer donnees) noexcept try {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    CanalReponse reponse_page = canal(reponse, jsc_value_get_context(valeur));
    // The page's mark travels in an object: what is not one is ill-formed
    // wherever it comes from, and its refusal tells a foreign frame nothing.
    if (!jsc_value_is_object(valeur) || jsc_value_is_function(valeur)) {
      reponse_page.rejeter(std::string(TEXTE_APPEL_NON_OBJET));
      return TRUE;
    }
    // Read from the page's object itself, so that a refusal names the command
    // wherever its key stands.
    const auto commande = propriete_texte(valeur, "commande");
    // Only the program's own page, in the top frame, is served: it alone
    // posts with this process's mark (garde_page.hpp says why a mark).
    const char* uri = webkit_web_view_get_uri(fenetre.vue_);
    if (auto admis = verifier_appelant(uri != nullptr ? uri : "", propriete_texte(valeur, CLE_JETON.data()),
                                       fenetre.coquille_.jeton_, commande);
        !admis) {
      reponse_page.rejeter(std::move(admis.error()));
      return TRUE;
    }
    ChaineG json(jsc_value_to_json(valeur, 0));
    auto message = lire_message(json ? json.get() : "", commande);
    if (!message) {
      reponse_page.rejeter(std::move(message.error()));
      return TRUE;
    }
    // The arguments' own text, as the page's object holds them: a reader of it
    // can tell where a fault stands.
    if (message->arguments.is_object()) {
      auto arguments = reprendre(jsc_value_object_get_property(valeur, "arguments"));
      if (arguments && jsc_value_is_object(arguments.get())) {
        ChaineG texte(jsc_value_to_json(arguments.get(), 0));
        if (texte) message->texte_arguments = texte.get();
      }
    }
    fenetre.coquille_.traiter(fenetre, std::move(*message), std::move(reponse_page));
    return TRUE;
  } catch (...) {
    // The reply channel, if it was made, has refused the call while unwinding.
    ligne_exception("pont de commandes");
    return TRUE;
  }

  static void sur_chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer donnees) noexcept {
    // A new document has none of the old one's listeners.
    if (evenement == WEBKIT_LOAD_COMMITTED) static_cast<Fenetre*>(donnees)->ecouteurs_.vider();
  }

  static gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer donnees) noexcept try {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Links, forms, scripts, refreshes, drops and automation alike, in any frame.
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && navigation_permise(uri, fenetre.coquille_.options_.origine_essai)) {
          webkit_policy_decision_use(decision);
        } else {
          ligne_diagnostic(fmt::format("page : navigation refusée vers « {} »", uri != nullptr ? uri : ""));
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        ligne_diagnostic(fmt::format("page : nouvelle fenêtre refusée vers « {} »", uri != nullptr ? uri : ""));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show would become a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  } catch (...) {
    ligne_exception("navigation de la page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open asks for a view of its own, outside any policy decision.
  static GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer) noexcept {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ligne_diagnostic(fmt::format("page : nouvelle fenêtre refusée vers « {} »", uri != nullptr ? uri : ""));
    return nullptr;
  }

  static gboolean sur_menu_contextuel(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* cible,
                                      gpointer) noexcept {
    if (!webkit_hit_test_result_context_is_editable(cible)) return TRUE;
    garder_edition(menu);
    franciser(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void sur_fin_processus(WebKitWebView*, WebKitWebProcessTerminationReason raison, gpointer donnees) noexcept
      try {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    fenetre.ecouteurs_.vider();
    fenetre.lacher_sonde();
    if (fenetre.sans_reponse_ != 0) g_source_remove(std::exchange(fenetre.sans_reponse_, 0u));
    const char* cause = std::exchange(fenetre.arrete_sans_reponse_, false)   ? "sans réponse"
                        : raison == WEBKIT_WEB_PROCESS_CRASHED               ? "plantage"
                        : raison == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire dépassée"
                                                                             : "arrêt demandé";
    const auto attente = fenetre.relances_.noter_fin(std::chrono::steady_clock::now());
    if (attente.count() == 0) {
      ligne_diagnostic(fmt::format("page : processus web arrêté ({}), la page est chargée à nouveau", cause));
      fenetre.charger_page();
      return;
    }
    ligne_diagnostic(
        fmt::format("page : processus web arrêté ({}), {} fois en moins de {} s : nouveau chargement dans {} s", cause,
                    fenetre.relances_.fins_recentes(), RelancesPage::FENETRE.count(), attente.count()));
    if (fenetre.rechargement_ != 0) return;
    fenetre.montrer_avis(texte_attente_page(attente));
    fenetre.rechargement_ = g_timeout_add_seconds(
        static_cast<guint>(attente.count()),
        [](gpointer f) noexcept -> gboolean {
          auto& attendue = *static_cast<Fenetre*>(f);
          attendue.rechargement_ = 0;
          attendue.charger_page();
          return G_SOURCE_REMOVE;
        },
        &fenetre);
  } catch (...) {
    ligne_exception("processus web");
  }

  // WebKit tells when its web process stops answering (a page script that
  // never returns, a stopped process) and when it answers again; a process
  // silent for DELAI_SANS_REPONSE is ended, and its end reloads the page.
  static void sur_reactivite(WebKitWebView* vue, GParamSpec*, gpointer donnees) noexcept {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    if (!webkit_web_view_get_is_web_process_responsive(vue)) return fenetre.attendre_reponse();
    if (fenetre.sonde_ == nullptr && fenetre.sans_reponse_ != 0)
      g_source_remove(std::exchange(fenetre.sans_reponse_, 0u));
  }

  static void sur_sonde(GObject* source, GAsyncResult* resultat, gpointer donnees) noexcept {
    const std::unique_ptr<Fenetre::Sonde> sonde(static_cast<Fenetre::Sonde*>(donnees));
    // An error too is an answer: the process has ended, or the page changed.
    PossedeG<JSCValue, &g_object_unref> valeur(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), resultat, nullptr));
    Fenetre* fenetre = sonde->fenetre;
    if (fenetre == nullptr) return;
    fenetre->sonde_ = nullptr;
    if (fenetre->sans_reponse_ != 0 && webkit_web_view_get_is_web_process_responsive(fenetre->vue_))
      g_source_remove(std::exchange(fenetre->sans_reponse_, 0u));
  }

  // Every event of the process, before GTK hands it out: a press or a key in
  // a window checks its page, which neither a view's gestures nor a stopped
  // page can hold back. The event then goes its usual way.
  static void sur_evenement(GdkEvent* evenement, gpointer donnees) noexcept {
    if ((evenement->type == GDK_BUTTON_PRESS || evenement->type == GDK_KEY_PRESS) && evenement->any.window != nullptr) {
      GdkWindow* haut = gdk_window_get_toplevel(evenement->any.window);
      for (const auto& fenetre : static_cast<Coquille*>(donnees)->fenetres_)
        if (gtk_widget_get_window(GTK_WIDGET(fenetre->fenetre_)) == haut) fenetre->sonder();
    }
    gtk_main_do_event(evenement);
  }

  // The automation session asked to close the view: its WebDriver session is over.
  static void sur_fermeture_vue(WebKitWebView*, gpointer donnees) noexcept {
    static_cast<Fenetre*>(donnees)->coquille_.quitter(0);
  }

  static gboolean sur_appui(GtkWidget*, GdkEventButton* appui, gpointer donnees) noexcept {
    if (appui->type == GDK_BUTTON_PRESS)
      static_cast<Fenetre*>(donnees)->dernier_appui_ =
          Fenetre::Appui{appui->button, static_cast<int>(appui->x_root), static_cast<int>(appui->y_root), appui->time};
    return FALSE;  // the page still gets it
  }

  static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees) noexcept try {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    const auto& crochet = fenetre.coquille_.crochet_fermeture_;
    return crochet && crochet(fenetre) ? TRUE : FALSE;
  } catch (...) {
    ligne_exception("fermeture de la fenêtre");
    return TRUE;
  }

  static void sur_destruction(GtkWidget*, gpointer donnees) noexcept {
    auto& fenetre = *static_cast<Fenetre*>(donnees);
    fenetre.coquille_.fenetre_detruite(fenetre);
  }

  static WebKitWebView* sur_vue_automatisation(WebKitAutomationSession*, gpointer donnees) noexcept {
    auto& coquille = *static_cast<Coquille*>(donnees);
    auto* fenetre = coquille.fenetre(coquille.contexte_.fenetre.label);
    return fenetre ? fenetre->vue() : nullptr;
  }

  static void sur_automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer donnees) noexcept {
    auto& coquille = *static_cast<Coquille*>(donnees);
    PossedeG<WebKitApplicationInfo, &webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), coquille.contexte_.identite.produit.c_str());
    const auto [majeur, mineur, correctif] = parties_version(coquille.contexte_.identite.version);
    webkit_application_info_set_version(info.get(), majeur, mineur, correctif);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(sur_vue_automatisation), donnees);
    // The context drops the session when its driver goes, however it ends.
    if (coquille.session_automatisation_ == nullptr) {
      coquille.session_automatisation_ = G_OBJECT(session);
      g_object_weak_ref(G_OBJECT(session), &sur_fin_automatisation, donnees);
    }
  }

  static void sur_fin_automatisation(gpointer donnees, GObject*) noexcept {
    auto& coquille = *static_cast<Coquille*>(donnees);
    coquille.session_automatisation_ = nullptr;
    coquille.quitter(0);
  }

  static void sur_page_videe(GObject* vue, GAsyncResult* resultat, gpointer donnees) noexcept {
    ErreurG erreur;
    auto valeur =
        reprendre(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(vue), resultat, erreur));
    // Cancelled: the shell is gone.
    if (g_error_matches(erreur.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (erreur.get() != nullptr)
      ligne_diagnostic(fmt::format("page : écriture avant la fin : {}", erreur.get()->message));
    static_cast<Coquille*>(donnees)->page_videe();
  }

  static void sur_fin_demandee(gpointer donnees) noexcept {
    auto& coquille = *static_cast<Coquille*>(donnees);
    if (coquille.fin_demandee_) g_main_loop_quit(coquille.boucle_.get());
  }
};

void Fenetre::montrer() {
  gtk_window_deiconify(fenetre_);
  gtk_widget_show(GTK_WIDGET(fenetre_));
  gtk_window_present(fenetre_);
}

void Fenetre::cacher() { gtk_widget_hide(GTK_WIDGET(fenetre_)); }

void Fenetre::reduire() { gtk_window_iconify(fenetre_); }

bool Fenetre::visible() const { return gtk_widget_get_visible(GTK_WIDGET(fenetre_)); }

void Fenetre::charger_page() {
  gtk_widget_hide(gtk_widget_get_parent(avis_));
  gtk_stack_set_visible_child(GTK_STACK(pile_), GTK_WIDGET(vue_));
  webkit_web_view_load_uri(vue_, adresse_page_.c_str());
}

Fenetre::~Fenetre() {
  if (rechargement_ != 0) g_source_remove(rechargement_);
  if (sans_reponse_ != 0) g_source_remove(sans_reponse_);
  lacher_sonde();
}

void Fenetre::lacher_sonde() {
  // Its answer still comes, to nobody.
  if (sonde_ != nullptr) std::exchange(sonde_, nullptr)->fenetre = nullptr;
}

void Fenetre::sonder() {
  // No page to ask while its load waits; one check at a time.
  if (sonde_ != nullptr || rechargement_ != 0) return;
  sonde_ = new Sonde{this};
  webkit_web_view_evaluate_javascript(vue_, "0", -1, nullptr, nullptr, nullptr, &Rappels::sur_sonde, sonde_);
  attendre_reponse();
}

void Fenetre::attendre_reponse() {
  if (sans_reponse_ != 0) return;
  sans_reponse_ = g_timeout_add_seconds(
      static_cast<guint>(DELAI_SANS_REPONSE.count()),
      [](gpointer f) noexcept -> gboolean {
        auto& fenetre = *static_cast<Fenetre*>(f);
        fenetre.sans_reponse_ = 0;
        if (fenetre.sonde_ != nullptr || !webkit_web_view_get_is_web_process_responsive(fenetre.vue_))
          fenetre.arreter_processus_muet();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Fenetre::arreter_processus_muet() {
  ligne_diagnostic(
      fmt::format("page : processus web sans réponse depuis {} s, il est arrêté", DELAI_SANS_REPONSE.count()));
  arrete_sans_reponse_ = true;
  webkit_web_view_terminate_web_process(vue_);
}

void Fenetre::montrer_avis(const std::string& texte) {
  gtk_label_set_text(GTK_LABEL(avis_), texte.c_str());
  gtk_widget_show(gtk_widget_get_parent(avis_));
  gtk_stack_set_visible_child(GTK_STACK(pile_), gtk_widget_get_parent(avis_));
}

std::expected<void, std::string> Fenetre::commencer_deplacement() {
  if (!dernier_appui_) return std::unexpected(std::string("aucun appui de bouton à suivre"));
  gtk_window_begin_move_drag(fenetre_, static_cast<gint>(dernier_appui_->bouton), dernier_appui_->x_racine,
                             dernier_appui_->y_racine, dernier_appui_->instant);
  return {};
}

Coquille::Coquille(ContexteCoquille contexte, Options options) : contexte_(std::move(contexte)), options_(options) {}

std::expected<std::unique_ptr<Coquille>, std::string> Coquille::creer(ContexteCoquille contexte, Options options) {
  if (!contexte.actifs) return std::unexpected(std::string("aucune ressource d’interface"));
  FilPrincipal::instance().adopter();
  std::unique_ptr<Coquille> coquille(new Coquille(std::move(contexte), options));
  try {
    coquille->jeton_ = nouveau_jeton();
  } catch (...) {
    return std::unexpected(texte_exception());
  }
  if (auto prete = coquille->preparer_contexte_web(); !prete) return std::unexpected(std::move(prete.error()));
  return coquille;
}

std::expected<void, std::string> Coquille::preparer_contexte_web() {
  const auto& icone = contexte_.icone;
  if (icone.largeur > 0 && icone.hauteur > 0 &&
      icone.pixels.size() == static_cast<std::size_t>(icone.largeur) * static_cast<std::size_t>(icone.hauteur) * 4) {
    OctetsG pixels(g_bytes_new(icone.pixels.data(), icone.pixels.size()));
    auto image = reprendre(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, icone.largeur,
                                                     icone.hauteur, icone.largeur * 4));
    gtk_window_set_default_icon(image.get());
  }

  contexte_web_ = reprendre(webkit_web_context_new_with_website_data_manager(donnees_site(options_).get()));
  if (!contexte_web_) return std::unexpected(std::string("contexte WebKit impossible"));
  webkit_web_context_register_uri_scheme(contexte_web_.get(), SCHEMA, &Rappels::sur_requete, this, nullptr);
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte_web_.get());
  webkit_security_manager_register_uri_scheme_as_secure(securite, SCHEMA);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, SCHEMA);
  if (options_.automatisation) {
    webkit_web_context_set_automation_allowed(contexte_web_.get(), TRUE);
    g_signal_connect(contexte_web_.get(), "automation-started", G_CALLBACK(&Rappels::sur_automatisation), this);
  }
  boucle_.reset(g_main_loop_new(nullptr, FALSE));
  annulation_ = reprendre(g_cancellable_new());
  gdk_event_handler_set(&Rappels::sur_evenement, this, nullptr);
  return {};
}

Coquille::~Coquille() {
  // Queued work may point at this shell: it runs now, and later work is refused.
  FilPrincipal::instance().arreter();
  g_cancellable_cancel(annulation_.get());
  if (fin_pages_ && fin_pages_->minuterie != 0) g_source_remove(fin_pages_->minuterie);
  // GTK's own handler again.
  gdk_event_handler_set([](GdkEvent* evenement, gpointer) noexcept { gtk_main_do_event(evenement); }, nullptr, nullptr);
  for (auto& fenetre : fenetres_) {
    g_signal_handlers_disconnect_by_data(fenetre->fenetre_, fenetre.get());
    g_signal_handlers_disconnect_by_data(fenetre->vue_, fenetre.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(fenetre->vue_), fenetre.get());
    gtk_widget_destroy(GTK_WIDGET(fenetre->fenetre_));
  }
  fenetres_.clear();
  if (session_automatisation_ != nullptr)
    g_object_weak_unref(session_automatisation_, &Rappels::sur_fin_automatisation, this);
  if (contexte_web_) g_signal_handlers_disconnect_by_data(contexte_web_.get(), this);
}

Fenetre& Coquille::creer_fenetre(const ConfigurationFenetre& configuration) {
  auto fenetre = std::unique_ptr<Fenetre>(new Fenetre(*this, configuration.label));
  Fenetre& f = *fenetre;
  fenetres_.push_back(std::move(fenetre));

  f.fenetre_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(f.fenetre_, configuration.titre.c_str());
  gtk_window_set_default_size(f.fenetre_, configuration.largeur, configuration.hauteur);
  GdkGeometry geometrie{};
  geometrie.min_width = configuration.largeur_min;
  geometrie.min_height = configuration.hauteur_min;
  gtk_window_set_geometry_hints(f.fenetre_, nullptr, &geometrie, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(f.fenetre_, configuration.decorations);
  gtk_window_set_resizable(f.fenetre_, configuration.redimensionnable);
  if (configuration.centree) gtk_window_set_position(f.fenetre_, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(f.fenetre_, configuration.focus);
  gtk_window_set_focus_on_map(f.fenetre_, configuration.focus);

  auto contenu = reprendre(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu.get(), NOM_PONT, nullptr);
  // The mark of the page's calls, for the program's own documents in the top
  // frame only: WebKit does not inject it elsewhere, and the allow-list
  // leaves out any other address that the top frame could show.
  {
    const std::string script = script_jeton(jeton_);
    const std::string adresses = std::string(ADRESSE_PAGE) + "*";
    const gchar* const liste[] = {adresses.c_str(), nullptr};
    PossedeG<WebKitUserScript, &webkit_user_script_unref> marque(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, liste, nullptr));
    webkit_user_content_manager_add_script(contenu.get(), marque.get());
  }
  g_signal_connect(contenu.get(), "script-message-with-reply-received::zelto", G_CALLBACK(&Rappels::sur_message), &f);
  // A form page needs no GPU compositing: drawn in software it is on screen
  // sooner (no GL context or shaders to set up, the web process's longest
  // start-up step), uses less memory and never shows the blank window some
  // GL drivers give.
  auto reglages = reprendre(webkit_settings_new_with_settings("hardware-acceleration-policy",
                                                              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  f.vue_ = construire_vue_web(contexte_web_.get(), contenu.get(), reglages.get(), options_.automatisation);
  g_signal_connect(f.vue_, "load-changed", G_CALLBACK(&Rappels::sur_chargement), &f);
  g_signal_connect(f.vue_, "decide-policy", G_CALLBACK(&Rappels::sur_decision), &f);
  g_signal_connect(f.vue_, "create", G_CALLBACK(&Rappels::sur_creation), &f);
  g_signal_connect(f.vue_, "context-menu", G_CALLBACK(&Rappels::sur_menu_contextuel), &f);
  g_signal_connect(f.vue_, "web-process-terminated", G_CALLBACK(&Rappels::sur_fin_processus), &f);
  g_signal_connect(f.vue_, "notify::is-web-process-responsive", G_CALLBACK(&Rappels::sur_reactivite), &f);
  if (options_.automatisation) g_signal_connect(f.vue_, "close", G_CALLBACK(&Rappels::sur_fermeture_vue), &f);
  // The page takes no drops: files, links and text dropped on the window
  // neither navigate nor land in a field.
  gtk_drag_dest_unset(GTK_WIDGET(f.vue_));
  g_signal_connect(f.vue_, "button-press-event", G_CALLBACK(&Rappels::sur_appui), &f);
  // A stack shows its first visible child and ignores a hidden one it is told
  // to show: the view, shown before the notice, is what it shows, and the
  // notice is shown only while a load waits (a hidden view takes no clicks
  // and its page's timers are throttled).
  gtk_widget_show(GTK_WIDGET(f.vue_));
  f.pile_ = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(f.pile_), GTK_WIDGET(f.vue_));
  gtk_container_add(GTK_CONTAINER(f.pile_), creer_avis(f.avis_));
  gtk_widget_show(f.pile_);
  gtk_container_add(GTK_CONTAINER(f.fenetre_), f.pile_);
  g_signal_connect(f.fenetre_, "delete-event", G_CALLBACK(&Rappels::sur_fermeture), &f);
  g_signal_connect(f.fenetre_, "destroy", G_CALLBACK(&Rappels::sur_destruction), &f);

  f.adresse_page_ = fmt::format("{}{}", ADRESSE_PAGE, configuration.page);
  f.charger_page();
  if (configuration.visible) f.montrer();
  return f;
}

void Coquille::fenetre_detruite(Fenetre& fenetre) {
  const auto place =
      std::find_if(fenetres_.begin(), fenetres_.end(), [&](const auto& f) { return f.get() == &fenetre; });
  if (place == fenetres_.end()) return;
  auto gardee = std::move(*place);
  fenetres_.erase(place);
  if (fenetres_.empty()) quitter(0);
}

Fenetre* Coquille::fenetre(std::string_view label) {
  for (auto& f : fenetres_)
    if (f->label_ == label) return f.get();
  return nullptr;
}

int Coquille::executer(Preparation preparation) {
  creer_fenetre(contexte_.fenetre);
  if (preparation) {
    poster_fil_principal([this, preparation = std::move(preparation)] {
      if (auto prete = preparation(); !prete) {
        ligne_diagnostic("préparation de l’application : " + prete.error());
        quitter(101);
      }
    });
  }
  // A request to end that came before the loop ran would be lost with it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer c) noexcept -> gboolean {
        Rappels::sur_fin_demandee(c);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(boucle_.get());
  FilPrincipal::instance().arreter();
  return statut_;
}

void Coquille::quitter(int statut) {
  bool attendu = false;
  if (!fin_demandee_.compare_exchange_strong(attendu, true)) return;
  statut_ = statut;
  g_main_loop_quit(boucle_.get());  // thread-safe: it wakes the main context
}

void Coquille::terminer(int statut) {
  if (!poster_fil_principal([this, statut] { vider_pages_puis_quitter(statut); })) quitter(statut);
}

void Coquille::vider_pages_puis_quitter(int statut) {
  if (fin_demandee_ || fin_pages_) return;
  // Called by the shell with the page's own answers: the page's function
  // writes through the bridge, which this loop serves meanwhile.
  static constexpr std::string_view CORPS =
      "const vider = window.__zelto_avant_fin;"
      "return typeof vider === 'function' ? Promise.resolve(vider()).then(() => null) : null;";
  fin_pages_ = FinPages{.statut = statut};
  for (const auto& fenetre : fenetres_) {
    if (!contenu_local(fenetre->vue_)) continue;
    ++fin_pages_->attendues;
    webkit_web_view_call_async_javascript_function(fenetre->vue_, CORPS.data(), static_cast<gssize>(CORPS.size()),
                                                   nullptr, nullptr, nullptr, annulation_.get(),
                                                   &Rappels::sur_page_videe, this);
  }
  if (fin_pages_->attendues == 0) return quitter(statut);
  fin_pages_->minuterie = g_timeout_add(
      static_cast<guint>(DELAI_PAGES_FIN.count()),
      [](gpointer c) noexcept -> gboolean {
        auto& coquille = *static_cast<Coquille*>(c);
        coquille.fin_pages_->minuterie = 0;
        ligne_diagnostic("page : pas de réponse avant la fin, le programme se termine sans elle");
        coquille.quitter(coquille.fin_pages_->statut);
        return G_SOURCE_REMOVE;
      },
      this);
}

void Coquille::page_videe() {
  if (!fin_pages_ || fin_pages_->attendues == 0 || --fin_pages_->attendues > 0) return;
  if (fin_pages_->minuterie != 0) g_source_remove(std::exchange(fin_pages_->minuterie, 0));
  quitter(fin_pages_->statut);
}

std::expected<void, std::string> Coquille::emettre(std::string_view evenement, std::string charge_json) {
  if (!utf8_valide(evenement)) return std::unexpected(std::string("nom d’évènement invalide"));
  if (!nlohmann::json::accept(charge_json)) return std::unexpected(std::string("charge JSON invalide"));
  auto script = script_evenement(evenement, charge_json);
  const bool remis = poster_fil_principal([this, nom = std::string(evenement), script = std::move(script)] {
    for (const auto& fenetre : fenetres_) {
      if (!fenetre->ecouteurs_.ecoute(nom)) continue;
      webkit_web_view_evaluate_javascript(fenetre->vue_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  if (!remis) return std::unexpected(std::string(TEXTE_FIL_PRINCIPAL_ARRETE));
  return {};
}

std::expected<void, std::string> Coquille::emettre_ou_garder(std::string_view evenement, std::string charge_json) {
  const bool ecoute = std::ranges::any_of(fenetres_, [&](const auto& f) { return f->ecouteurs_.ecoute(evenement); });
  if (ecoute) return emettre(evenement, std::move(charge_json));
  if (!utf8_valide(evenement)) return std::unexpected(std::string("nom d’évènement invalide"));
  if (!nlohmann::json::accept(charge_json)) return std::unexpected(std::string("charge JSON invalide"));
  evenements_gardes_.emplace_back(std::string(evenement), script_evenement(evenement, charge_json));
  return {};
}

void Coquille::traiter(Fenetre& fenetre, MessagePont message, CanalReponse reponse) {
  if (message.commande.starts_with(PREFIXE_COQUILLE)) {
    if (auto permis = autoriser(contexte_.permissions, fenetre.label_, message.commande, contenu_local(fenetre.vue_));
        !permis)
      return reponse.rejeter(std::move(permis.error()));
    auto resultat = service(fenetre, message.commande, message.arguments);
    if (!resultat) return reponse.rejeter(std::move(resultat.error()));
    return reponse.resoudre(resultat->dump());
  }
  Appel appel{std::move(message.commande), std::move(message.arguments), std::move(message.texte_arguments),
              std::move(reponse)};
  bool pris = false;
  try {
    pris = gestionnaire_ && gestionnaire_(appel);
  } catch (...) {
    if (!appel.reponse.repondu()) appel.reponse.rejeter(fmt::format("{} : {}", appel.commande, texte_exception()));
    return;
  }
  if (!pris && !appel.reponse.repondu()) appel.reponse.rejeter(texte_commande_inconnue(appel.commande));
}

std::expected<nlohmann::json, std::string> Coquille::service(Fenetre& fenetre, std::string_view commande,
                                                             const nlohmann::json& arguments) {
  if (commande == "shell:event|listen") {
    auto evenement = argument_texte(arguments, "evenement", commande);
    if (!evenement) return std::unexpected(std::move(evenement.error()));
    const std::string nom = *evenement;
    auto id = fenetre.ecouteurs_.ecouter(std::move(*evenement));
    // The page's handler is in place before it asks: a kept event can go now.
    std::erase_if(evenements_gardes_, [&](const auto& garde) {
      if (garde.first != nom) return false;
      webkit_web_view_evaluate_javascript(fenetre.vue_, garde.second.c_str(), static_cast<gssize>(garde.second.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
      return true;
    });
    return id;
  }
  if (commande == "shell:event|unlisten") {
    auto evenement = argument_texte(arguments, "evenement", commande);
    if (!evenement) return std::unexpected(std::move(evenement.error()));
    const auto id = arguments.find("id");
    if (id == arguments.end() || !id->is_number_unsigned())
      return std::unexpected(fmt::format("Argument invalide pour {} : « id » doit être un entier positif", commande));
    // Forgetting a listener that is already gone is no fault.
    fenetre.ecouteurs_.oublier(*evenement, id->get<std::uint64_t>());
    return nullptr;
  }
  if (commande == "shell:window|minimize") {
    fenetre.reduire();
    return nullptr;
  }
  if (commande == "shell:window|hide") {
    fenetre.cacher();
    return nullptr;
  }
  if (commande == "shell:window|start_dragging") {
    if (auto deplacement = fenetre.commencer_deplacement(); !deplacement)
      return std::unexpected(std::move(deplacement.error()));
    return nullptr;
  }
  return std::unexpected(fmt::format("Commande non disponible : {}", commande));
}

}  // namespace zelto
