// The peer of the interface benchmarks: the least a WebKitGTK program does to
// show the same page. One 560 x 640 window with one web view, the same assets
// served through the same `zelto` scheme with their content type and policy,
// and a script message handler with reply that answers every call with null.
// Writes "pret" on standard output when the page's first call arrives.
// With --page-simple it shows instead a trivial page through the same scheme
// and policy: a title and one module script whose only work is one call.
// With --logiciel the view draws in software, without GPU compositing, as
// zelto's own window does.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ressources/ressources.hpp"

namespace {

const char* const POLITIQUE =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

bool page_simple = false;

struct Fichier {
  const char* type;
  std::string_view contenu;
};

std::optional<Fichier> fichier_simple(std::string_view cle) {
  if (cle == "/index.html")
    return Fichier{"text/html",
                   "<!doctype html><html lang=\"fr\"><head><meta charset=\"UTF-8\"><title>Zelto</title>"
                   "<script type=\"module\" crossorigin src=\"/pret.js\"></script></head><body></body></html>"};
  if (cle == "/pret.js")
    return Fichier{"text/javascript",
                   "window.webkit.messageHandlers.zelto.postMessage({commande: \"pret\", arguments: {}});\n"};
  return std::nullopt;
}

void sur_requete(WebKitURISchemeRequest* requete, gpointer) {
  const std::string cle = webkit_uri_scheme_request_get_path(requete);
  std::optional<std::vector<unsigned char>> octets;
  std::string type;
  if (!page_simple) {
    octets = zelto::ressources_interface().get(cle);
    type = zelto::type_contenu(cle);
  } else if (const auto fichier = fichier_simple(cle)) {
    octets.emplace(fichier->contenu.begin(), fichier->contenu.end());
    type = fichier->type;
  }
  if (!octets) {
    GError* erreur = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "absent");
    webkit_uri_scheme_request_finish_error(requete, erreur);
    g_error_free(erreur);
    return;
  }
  auto* donnees = new std::vector<unsigned char>(std::move(*octets));
  GBytes* bytes = g_bytes_new_with_free_func(
      donnees->data(), donnees->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); },
      donnees);
  GInputStream* flux = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reponse = webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(reponse, type.c_str());
  std::string politique = POLITIQUE;
  if (type == "text/html") {
    std::string script = "; script-src 'self'";
    if (!page_simple)
      for (const auto& s : zelto::ressources_interface().sources_hachage(cle)) script += " " + std::string(s.texte);
    politique += script;
  }
  SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(entetes, "Content-Security-Policy", politique.c_str());
  webkit_uri_scheme_response_set_http_headers(reponse, entetes);
  webkit_uri_scheme_request_finish_with_response(requete, reponse);
  g_object_unref(reponse);
  g_object_unref(flux);
  g_bytes_unref(bytes);
}

gboolean sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse, gpointer) {
  static bool annonce = true;
  if (annonce) {
    annonce = false;
    std::fputs("pret\n", stdout);
    std::fflush(stdout);
  }
  JSCValue* nul = jsc_value_new_null(jsc_value_get_context(valeur));
  webkit_script_message_reply_return_value(reponse, nul);
  g_object_unref(nul);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool logiciel = false;
  for (int i = 1; i < argc; ++i) {
    page_simple = page_simple || std::string_view(argv[i]) == "--page-simple";
    logiciel = logiciel || std::string_view(argv[i]) == "--logiciel";
  }
  WebKitWebContext* contexte = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(contexte, "zelto", sur_requete, nullptr, nullptr);
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
  webkit_security_manager_register_uri_scheme_as_secure(securite, "zelto");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, "zelto");
  WebKitUserContentManager* contenu = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "zelto", nullptr);
  g_signal_connect(contenu, "script-message-with-reply-received::zelto", G_CALLBACK(sur_message), nullptr);
  WebKitSettings* reglages = webkit_settings_new();
  if (logiciel) webkit_settings_set_hardware_acceleration_policy(reglages, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager",
                                           contenu, "settings", reglages, nullptr));
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenetre), "Fenetre nue");
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 560, 640);
  gtk_window_set_decorated(GTK_WINDOW(fenetre), FALSE);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "zelto://localhost/index.html");
  gtk_widget_show_all(fenetre);
  gtk_main();
  return 0;
}
