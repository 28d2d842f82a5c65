// Watches a WebKitGTK program's command bridge from outside, for the start-up
// benchmark: preloaded (LD_PRELOAD) into zelto, zelto-pilotable or the bare
// window, it writes one line on standard output for each page call the
// program receives and for each answer it gives, with the monotonic time:
//   appel <ns> <command>
//   reponse <ns> <command>
// The programs themselves carry nothing for it, so the product measured is
// the product shipped. It stands between the program and three entry points:
// g_signal_connect_data (to wrap the handler of "script-message-with-reply-
// received"), and webkit_script_message_reply_return_value and
// _return_error_message. The libraries are looked up where they are already
// loaded, since zelto opens its interface module, and WebKit with it, as a
// local module; the probe itself links nothing but libc, so that no library
// loads earlier than it would without it.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using gpointer = void*;
using gboolean = int;
using gulong = unsigned long;
using GCallback = void (*)();
using GClosureNotify = void (*)(gpointer, void*);
using GConnectFlags = int;
using Gestionnaire = gboolean (*)(void* contenu, void* valeur, void* reponse, gpointer donnees);

void* fonction(const char* bibliotheque, const char* nom) {
  // RTLD_NOLOAD: only a library that the program has loaded itself.
  if (void* poignee = ::dlopen(bibliotheque, RTLD_LAZY | RTLD_NOLOAD)) return ::dlsym(poignee, nom);
  return nullptr;
}

constexpr const char* GOBJECT = "libgobject-2.0.so.0";
constexpr const char* WEBKIT = "libwebkit2gtk-4.1.so.0";
constexpr const char* JSC = "libjavascriptcoregtk-4.1.so.0";

void ecrire_ligne(const char* genre, const std::string& commande) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  char ligne[512];
  const int n = std::snprintf(ligne, sizeof ligne, "%s %lld %s\n", genre,
                              static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec, commande.c_str());
  // One write per line, so that lines from several threads never mix.
  if (n > 0 && ::write(1, ligne, static_cast<std::size_t>(std::min(n, 511))) < 0) return;
}

// The command of each call not yet answered, by its reply object.
std::mutex verrou;
std::map<void*, std::string> en_attente;

std::string commande_du_message(void* valeur) {
  using Propriete = void* (*)(void*, const char*);
  using Texte = char* (*)(void*);
  static auto propriete = reinterpret_cast<Propriete>(fonction(JSC, "jsc_value_object_get_property"));
  static auto texte = reinterpret_cast<Texte>(fonction(JSC, "jsc_value_to_string"));
  static auto liberer_objet = reinterpret_cast<void (*)(void*)>(fonction(GOBJECT, "g_object_unref"));
  if (!propriete || !texte || !liberer_objet) return "?";
  void* commande = propriete(valeur, "commande");
  if (!commande) return "?";
  char* nom = texte(commande);
  std::string resultat = nom ? nom : "?";
  std::free(nom);  // g_free is free since GLib 2.46
  liberer_objet(commande);
  return resultat;
}

struct Enveloppe {
  Gestionnaire gestionnaire;
  gpointer donnees;
  GClosureNotify liberer;
};

gboolean sur_message(void* contenu, void* valeur, void* reponse, gpointer donnees) {
  auto* enveloppe = static_cast<Enveloppe*>(donnees);
  std::string commande = commande_du_message(valeur);
  ecrire_ligne("appel", commande);
  {
    std::lock_guard garde(verrou);
    en_attente[reponse] = std::move(commande);
  }
  return enveloppe->gestionnaire(contenu, valeur, reponse, enveloppe->donnees);
}

void liberer_enveloppe(gpointer donnees, void* fermeture) {
  auto* enveloppe = static_cast<Enveloppe*>(donnees);
  if (enveloppe->liberer) enveloppe->liberer(enveloppe->donnees, fermeture);
  delete enveloppe;
}

void noter_reponse(void* reponse) {
  std::string commande = "?";
  {
    std::lock_guard garde(verrou);
    if (const auto trouve = en_attente.find(reponse); trouve != en_attente.end()) {
      commande = std::move(trouve->second);
      en_attente.erase(trouve);
    }
  }
  ecrire_ligne("reponse", commande);
}

// WebKit's own processes and the programs that zelto starts are not watched.
[[gnu::constructor]] void sans_heritage() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

gulong g_signal_connect_data(gpointer instance, const char* signal, GCallback gestionnaire, gpointer donnees,
                             GClosureNotify liberer, GConnectFlags options) {
  using Connecter = gulong (*)(gpointer, const char*, GCallback, gpointer, GClosureNotify, GConnectFlags);
  static auto connecter = reinterpret_cast<Connecter>(fonction(GOBJECT, "g_signal_connect_data"));
  // Swapped or after handlers are not the bridge's: passed on as they are.
  if (signal && std::strncmp(signal, "script-message-with-reply-received", 34) == 0 && options == 0) {
    auto* enveloppe = new Enveloppe{reinterpret_cast<Gestionnaire>(gestionnaire), donnees, liberer};
    return connecter(instance, signal, reinterpret_cast<GCallback>(&sur_message), enveloppe, &liberer_enveloppe, 0);
  }
  return connecter(instance, signal, gestionnaire, donnees, liberer, options);
}

void webkit_script_message_reply_return_value(void* reponse, void* valeur) {
  static auto reel =
      reinterpret_cast<void (*)(void*, void*)>(fonction(WEBKIT, "webkit_script_message_reply_return_value"));
  reel(reponse, valeur);
  noter_reponse(reponse);
}

void webkit_script_message_reply_return_error_message(void* reponse, const char* message) {
  static auto reel = reinterpret_cast<void (*)(void*, const char*)>(
      fonction(WEBKIT, "webkit_script_message_reply_return_error_message"));
  reel(reponse, message);
  noter_reponse(reponse);
}

}  // extern "C"
