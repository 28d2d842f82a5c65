/*
 * Plays a panel's side of the StatusNotifierItem protocol on the session bus that the environment
 * names. A Python child stands in for the watcher and reports registrations as text lines, while
 * ClientPlateau turns properties, menu layouts and clicks into blocking calls on a connection of
 * its own. Signals take another path: they wait on the client's private main context and reach
 * signaux_ when attendre_signal iterates it. BoucleAnnexe runs the default context on a second
 * thread, so a tray in the same process can answer while the test thread blocks in a call.
 */
#include "support/plateau_essai.hpp"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

namespace zelto::test {

ObservateurPlateauFactice::ObservateurPlateauFactice() {
  processus_.emplace(std::vector<std::string>{"/usr/bin/python3", (outils_test() / "observateur_plateau.py").string()});
  // The empty optional of a time-out or of a child that died also differs from "pret", so both end
  // in this exception.
  if (processus_->lire_ligne(20s) != "pret") throw std::runtime_error("the fake tray watcher did not start");
}

std::optional<ObservateurPlateauFactice::Inscription> ObservateurPlateauFactice::prochaine_inscription(
    std::chrono::milliseconds delai) {
  const auto ligne = processus_->lire_ligne(delai);
  // A line of another form is consumed and gives nullopt, just like a time-out.
  if (!ligne || !ligne->starts_with("item ")) return std::nullopt;
  // For "item :1.42 /Menu" the name starts at 5 and the second space is at 10: the sender is
  // ":1.42" and the service "/Menu".
  const auto espace = ligne->find(' ', 5);
  if (espace == std::string::npos) return std::nullopt;
  return Inscription{ligne->substr(5, espace - 5), ligne->substr(espace + 1)};
}

std::vector<std::string> ObservateurPlateauFactice::items() {
  const auto r = executer({"gdbus", "call", "-e", "-d", "org.kde.StatusNotifierWatcher", "-o", "/StatusNotifierWatcher",
                           "-m", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                           "RegisteredStatusNotifierItems"});
  if (r.statut != 0) throw std::runtime_error("the fake tray watcher did not answer: " + r.erreur);
  // (<['SENDER/PATH', …]>,)
  std::vector<std::string> items;
  // Quotes are taken in pairs, so the text between two items is skipped. An empty array prints no
  // quote and gives an empty list.
  for (std::size_t debut = r.sortie.find('\''); debut != std::string::npos;) {
    const std::size_t fin = r.sortie.find('\'', debut + 1);
    if (fin == std::string::npos) break;
    items.push_back(r.sortie.substr(debut + 1, fin - debut - 1));
    debut = r.sortie.find('\'', fin + 1);
  }
  return items;
}

namespace {

// Takes ownership of the error: the caller's pointer dangles afterwards. Null is accepted and
// gives the fallback text.
std::string message_erreur(GError* erreur) {
  std::string texte = erreur ? erreur->message : "raison inconnue";
  g_clear_error(&erreur);
  return texte;
}

}  // namespace

ClientPlateau::ClientPlateau(std::string bus, std::string chemin) : bus_(std::move(bus)), chemin_(std::move(chemin)) {
  // A private context keeps the signals apart from the default one, which a tray under test may be
  // running on another thread.
  contexte_ = g_main_context_new();
  GError* erreur = nullptr;
  const char* adresse = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // Unlike the connection g_bus_get shares within a process, this one can be closed by the
  // destructor without cutting off other users.
  connexion_ = g_dbus_connection_new_for_address_sync(
      adresse,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &erreur);
  if (!connexion_) throw std::runtime_error("bus: " + message_erreur(erreur));
  // Signals are dispatched to the context that is thread-default here.
  g_main_context_push_thread_default(contexte_);
  // The null signal name lets all signals of this interface and path through; attendre_signal
  // sorts them by name. The callback keeps `this`, which stays valid because the class cannot be
  // copied or moved.
  abonnement_ = g_dbus_connection_signal_subscribe(
      connexion_, bus_.c_str(), "org.kde.StatusNotifierItem", nullptr, chemin_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer soi) {
        static_cast<ClientPlateau*>(soi)->signaux_.emplace_back(signal);
      },
      this, nullptr);
  g_main_context_pop_thread_default(contexte_);
  // The match rule reaches the bus before any later call: a round trip.
  g_variant_unref(appel("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr));
}

ClientPlateau::~ClientPlateau() {
  // Unsubscribing comes before the context is drained below, so that no late signal is appended to
  // signaux_.
  if (abonnement_) g_dbus_connection_signal_unsubscribe(connexion_, abonnement_);
  if (connexion_) {
    g_dbus_connection_close_sync(connexion_, nullptr, nullptr);
    g_object_unref(connexion_);
  }
  // Runs what is still queued for the context, without blocking, before the reference to it is
  // dropped.
  while (g_main_context_iteration(contexte_, FALSE)) {
  }
  g_main_context_unref(contexte_);
}

// Consumes `parametres` when it is floating, as g_variant_new returns it, and hands the caller a
// reply to unref. A call without an answer fails after 20 seconds.
GVariant* ClientPlateau::appel(const char* chemin, const char* interface, const char* methode, GVariant* parametres) {
  GError* erreur = nullptr;
  // The path picks the destination: the bus daemon for its own object, the item's bus name for the
  // rest.
  const bool bus = std::string_view(chemin) == "/org/freedesktop/DBus";
  GVariant* reponse =
      g_dbus_connection_call_sync(connexion_, bus ? "org.freedesktop.DBus" : bus_.c_str(), chemin, interface, methode,
                                  parametres, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &erreur);
  if (!reponse) throw std::runtime_error(std::string(methode) + ": " + message_erreur(erreur));
  return reponse;
}

GVariant* ClientPlateau::propriete(const char* nom) {
  GVariant* reponse = appel(chemin_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", nom));
  GVariant* valeur = nullptr;
  // Get answers a tuple holding one variant. Unpacking it yields a reference of its own, so the
  // reply can go first; the caller must unref the value.
  g_variant_get(reponse, "(v)", &valeur);
  g_variant_unref(reponse);
  return valeur;
}

std::string ClientPlateau::texte(const char* nom) {
  GVariant* v = propriete(nom);
  std::string texte = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return texte;
}

bool ClientPlateau::booleen(const char* nom) {
  GVariant* v = propriete(nom);
  const bool b = g_variant_get_boolean(v);
  g_variant_unref(v);
  return b;
}

// An object path is read like a string, because g_variant_get_string accepts both types.
std::string ClientPlateau::chemin_objet(const char* nom) { return texte(nom); }

std::string ClientPlateau::infobulle() {
  GVariant* v = propriete("ToolTip");
  const gchar* titre = nullptr;
  // The title is the third member of the ToolTip structure, after the icon name and the pixmaps.
  // "&s" borrows from `v`, hence the copy before the unref.
  g_variant_get_child(v, 2, "&s", &titre);
  std::string texte = titre ? titre : "";
  g_variant_unref(v);
  return texte;
}

std::vector<PixmapPlateau> ClientPlateau::pixmaps(const char* nom) {
  GVariant* v = propriete(nom);
  std::vector<PixmapPlateau> resultat;
  GVariantIter iter;
  g_variant_iter_init(&iter, v);
  GVariant* element = nullptr;
  while ((element = g_variant_iter_next_value(&iter))) {
    PixmapPlateau p;
    GVariant* octets = nullptr;
    // "@ay" keeps the bytes as one variant, whose storage can then be copied in a block. The
    // pointer obtained from it is valid until `octets` is released.
    g_variant_get(element, "(ii@ay)", &p.largeur, &p.hauteur, &octets);
    gsize n = 0;
    const auto* donnees = static_cast<const unsigned char*>(g_variant_get_fixed_array(octets, &n, 1));
    p.argb.assign(donnees, donnees + n);
    g_variant_unref(octets);
    g_variant_unref(element);
    resultat.push_back(std::move(p));
  }
  g_variant_unref(v);
  return resultat;
}

void ClientPlateau::appeler(const char* methode) {
  g_variant_unref(appel(chemin_.c_str(), "org.kde.StatusNotifierItem", methode, g_variant_new("(ii)", 0, 0)));
}

std::vector<EntreeMenu> ClientPlateau::menu() {
  const std::string chemin_menu = chemin_objet("Menu");
  // Parent 0 is the root, depth -1 asks for the whole tree and an empty name list for all
  // properties. The tree may go deeper, but the loop below returns the root's direct children.
  GVariant* reponse = appel(chemin_menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  GVariant* racine = g_variant_get_child_value(reponse, 1);
  GVariant* enfants = g_variant_get_child_value(racine, 2);
  std::vector<EntreeMenu> entrees;
  for (gsize i = 0; i < g_variant_n_children(enfants); ++i) {
    GVariant* boite = g_variant_get_child_value(enfants, i);
    // Children travel as an array of variants, so each has to be unboxed before its id and
    // properties can be read.
    GVariant* enfant = g_variant_get_variant(boite);
    EntreeMenu e;
    GVariant* proprietes = nullptr;
    g_variant_get_child(enfant, 0, "i", &e.id);
    proprietes = g_variant_get_child_value(enfant, 1);
    const gchar* s = nullptr;
    if (g_variant_lookup(proprietes, "type", "&s", &s)) e.type = s;
    if (g_variant_lookup(proprietes, "label", "&s", &s)) e.texte = s;
    // The lookup writes a gboolean, which is wider than the bool of the entry, so it needs a
    // variable of its own.
    gboolean actif = TRUE;
    if (g_variant_lookup(proprietes, "enabled", "b", &actif)) e.active = actif;
    g_variant_unref(proprietes);
    g_variant_unref(enfant);
    g_variant_unref(boite);
    entrees.push_back(std::move(e));
  }
  g_variant_unref(enfants);
  g_variant_unref(racine);
  g_variant_unref(reponse);
  return entrees;
}

// Reads the menu anew, so the id belongs to the current layout. With duplicate labels the first
// entry gets the click.
void ClientPlateau::cliquer(const std::string& texte) {
  for (const auto& e : menu()) {
    if (e.texte != texte) continue;
    const std::string chemin_menu = chemin_objet("Menu");
    g_variant_unref(appel(chemin_menu.c_str(), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u)));
    return;
  }
  throw std::runtime_error("no menu entry " + texte);
}

bool ClientPlateau::attendre_signal(const std::string& nom, std::chrono::milliseconds delai) {
  bool expire = false;
  // The timer sits on the same context as the signals, so it wakes the blocking iteration below
  // when nothing else arrives.
  GSource* minuterie = g_timeout_source_new(static_cast<guint>(delai.count()));
  g_source_set_callback(
      minuterie, [](gpointer p) -> gboolean { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &expire,
      nullptr);
  g_source_attach(minuterie, contexte_);
  bool vu = false;
  for (;;) {
    for (auto it = signaux_.begin(); it != signaux_.end(); ++it)
      if (*it == nom) {
        // Drops the match and what came before it. Waiting for NewToolTip in NewIcon, NewToolTip,
        // NewIcon leaves the last NewIcon for a later wait.
        signaux_.erase(signaux_.begin(), it + 1);
        vu = true;
        break;
      }
    // The queue is searched before this test, so a signal dispatched in the same iteration as the
    // time-out still counts.
    if (vu || expire) break;
    g_main_context_iteration(contexte_, TRUE);
  }
  // The callback points at the local `expire`, so the source must be off the context before this
  // returns.
  g_source_destroy(minuterie);
  g_source_unref(minuterie);
  return vu;
}

BoucleAnnexe::BoucleAnnexe() {
  boucle_ = g_main_loop_new(nullptr, FALSE);
  std::promise<void> demarree;
  auto futur = demarree.get_future();
  fil_ = std::thread([this, &demarree] {
    // Owning the context before the constructor returns makes g_main_context_invoke queue work
    // from other threads here instead of running it in the caller.
    g_main_context_acquire(nullptr);
    demarree.set_value();
    g_main_loop_run(boucle_);
    g_main_context_release(nullptr);
  });
  futur.wait();
}

BoucleAnnexe::~BoucleAnnexe() {
  // Quitting from inside the loop guarantees that it is already running; a quit issued before
  // g_main_loop_run would be lost and the join would hang.
  executer([this] { g_main_loop_quit(boucle_); });
  fil_.join();
  g_main_loop_unref(boucle_);
}

// `travail` can live on the stack because the final get waits until the work is done. Called on
// the loop's own thread, it runs `f` at once, since that thread owns the context.
void BoucleAnnexe::executer(std::function<void()> f) {
  struct Travail {
    std::function<void()> f;
    std::promise<void> fait;
  } travail{std::move(f), {}};
  auto futur = travail.fait.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Travail*>(p);
        try {
          t->f();
          t->fait.set_value();
        } catch (...) {
          // An exception must not cross GLib's C frames, so the promise carries it to the caller,
          // where get rethrows it.
          t->fait.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &travail);
  futur.get();
}

}  // namespace zelto::test
