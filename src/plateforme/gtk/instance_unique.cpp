/*
 * Lets one running program own a name on the D-Bus session bus, and lets a later start ask that
 * owner to show its window. The owner registers an activation object, requests the name, then
 * keeps incoming activations queued until a callback is installed. The later start calls the
 * object under the same name and path, passing the startup identifier or token it was launched
 * with, which the owner uses to raise its window with the right user time. Both sides get their
 * connection from one helper with a time limit, and failures are sorted into silent, owner gone
 * and refused.
 */
#include "plateforme/gtk/instance_unique.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "plateforme/glib.hpp"

// Last: Xlib's macros clash with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zelto {

namespace {

constexpr const char* INTERFACE_APPLICATION = "org.freedesktop.Application";
// Keys of the platform data, shared by the sender in donnees_plateforme and the reader in
// lire_donnees_plateforme, so both must change together.
constexpr const char* CLE_ID_DEMARRAGE = "desktop-startup-id";
constexpr const char* CLE_JETON = "activation-token";

// GDBus checks incoming arguments against these signatures before sur_appel runs, so the handler
// can take them by position. The document holds a single interface, which revendiquer reads as
// interfaces[0].
constexpr const char* XML_APPLICATION = R"XML(<node><interface name="org.freedesktop.Application">
  <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  <method name="Open"><arg name="uris" type="as" direction="in"/><arg name="platform_data" type="a{sv}" direction="in"/></method>
  <method name="ActivateAction"><arg name="action_name" type="s" direction="in"/><arg name="parameter" type="av" direction="in"/><arg name="platform_data" type="a{sv}" direction="in"/></method>
</interface></node>)XML";

// org.freedesktop.DBus.RequestName: flags and answers.
constexpr guint32 SANS_FILE_D_ATTENTE = 4;
// Without queueing, a name held by another connection gives a different answer, which revendiquer
// reads as "already taken". The second value means that this same connection holds the name
// already.
constexpr guint32 PROPRIETAIRE_PRINCIPAL = 1;
constexpr guint32 DEJA_PROPRIETAIRE = 4;

constexpr std::size_t TAILLE_MAX_ACTIVATION = 256;
constexpr int DELAI_BUS_MS = static_cast<int>(std::chrono::milliseconds(DELAI_BUS).count());

// One text of the platform data, when it is there and fit for use.
std::string texte_activation(GVariant* donnees, const char* cle, std::string_view libelle) {
  // The lookup gives null both when the key is absent and when its value is not a string, so
  // either case counts as no text.
  const VariantG valeur(g_variant_lookup_value(donnees, cle, G_VARIANT_TYPE_STRING));
  if (!valeur) return {};
  gsize taille = 0;
  const gchar* texte = g_variant_get_string(valeur.get(), &taille);
  const std::string_view vue(texte, taille);
  if (donnee_activation_valide(vue)) return std::string(vue);
  // Only the label and size are logged, never the rejected text. The activation itself goes on
  // without it.
  ligne_diagnostic(fmt::format("activation : {} ignoré ({} octets, texte ASCII imprimable d’au plus {} attendu)",
                               libelle, taille, TAILLE_MAX_ACTIVATION));
  return {};
}

Activation lire_donnees_plateforme(GVariant* donnees) {
  Activation activation;
  activation.id_demarrage = texte_activation(donnees, CLE_ID_DEMARRAGE, "identifiant de démarrage");
  activation.jeton = texte_activation(donnees, CLE_JETON, "jeton d’activation");
  return activation;
}

// The owner of the name ended before it answered: the bus says so by code.
bool proprietaire_parti(const GError* erreur) {
  // The first two codes mean that nobody held the name when the call was made; the last can come
  // when the owner leaves the bus with the call still pending.
  return g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(erreur, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// A failed call told in French: GLib's own texts are English.
EchecBus echec_appel(const GError* erreur) {
  // These come from this side's own time limit, so they are told apart before looking at errors
  // sent over the bus.
  if (g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return {EchecBus::Nature::Muet, fmt::format("aucune réponse en {} s", DELAI_BUS.count())};
  if (proprietaire_parti(erreur))
    return {EchecBus::Nature::ProprietaireParti, std::string("il s’est arrêté avant de répondre")};
  // Must follow the test for a departed owner: those codes also arrive as remote errors and would
  // be reported here as a refusal.
  if (g_dbus_error_is_remote_error(erreur)) {
    const ChaineG nom(g_dbus_error_get_remote_error(erreur));
    return {EchecBus::Nature::Refus, fmt::format("il répond par l’erreur {}", nom.get())};
  }
  // What remains is a local failure, such as a closed connection. Domain and code identify it
  // without quoting GLib's English message.
  return {EchecBus::Nature::Refus,
          fmt::format("échec de la communication ({} {})", g_quark_to_string(erreur->domain), erreur->code)};
}

// Shared by the completion callback, the two timers and the waiting loop of bus_de_session. It
// lives on the heap because the callback may outlast that function.
struct ConnexionEnCours {
  RefG<GDBusConnection> bus;
  ErreurG erreur;
  // Set on failure too: it says that the callback has run, not that there is a bus.
  bool finie = false;
  bool abandonnee = false;
  // Borrowed from bus_de_session, whose own reference outlives the delay timer that uses it.
  GCancellable* annulation = nullptr;
};

// How long a cancelled connection may take to say so before it is left behind.
constexpr guint GRACE_ANNULATION_MS = 1000;

// The session bus within DELAI_BUS. GLib's own connection waits for the bus's
// greeting as long as the bus keeps silent: it is made here on a context of
// our own and cancelled when the delay ends. The connection made is GLib's
// shared one, which the tray and the notifications then find ready.
std::expected<RefG<GDBusConnection>, EchecBus> bus_de_session() {
  // A private context lets the loop below wait without running the sources of the caller's main
  // context, which could re-enter the program halfway through its start.
  PossedeG<GMainContext, &g_main_context_unref> contexte(g_main_context_new());
  auto annulation = reprendre(g_cancellable_new());
  // Left to the task if even the cancellation does not end it: its answer
  // would come later.
  auto* en_cours = new ConnexionEnCours;
  en_cours->annulation = annulation.get();
  // Must come before g_bus_get, which delivers its result to the context that is the thread's
  // default at the time of the call. Otherwise the loop below would never see the answer.
  g_main_context_push_thread_default(contexte.get());
  g_bus_get(
      G_BUS_TYPE_SESSION, annulation.get(),
      [](GObject*, GAsyncResult* resultat, gpointer donnees) noexcept {
        auto* connexion = static_cast<ConnexionEnCours*>(donnees);
        connexion->bus = reprendre(g_bus_get_finish(resultat, connexion->erreur));
        connexion->finie = true;
      },
      en_cours);
  SourceG delai(g_timeout_source_new(static_cast<guint>(DELAI_BUS_MS)));
  // Created now but attached only after the cancellation, so its second starts from there. The
  // whole wait is thus bounded by about DELAI_BUS plus 1000 ms.
  SourceG grace(g_timeout_source_new(GRACE_ANNULATION_MS));
  g_source_set_callback(
      grace.get(),
      [](gpointer donnees) noexcept -> gboolean {
        static_cast<ConnexionEnCours*>(donnees)->abandonnee = true;
        return G_SOURCE_REMOVE;
      },
      en_cours, nullptr);
  g_source_set_callback(
      delai.get(),
      [](gpointer donnees) noexcept -> gboolean {
        g_cancellable_cancel(static_cast<ConnexionEnCours*>(donnees)->annulation);
        return G_SOURCE_REMOVE;
      },
      en_cours, nullptr);
  g_source_attach(delai.get(), contexte.get());
  bool grace_lancee = false;
  while (!en_cours->finie && !en_cours->abandonnee) {
    // Blocks until a source is ready; the delay timer guarantees a wake-up even when the bus stays
    // silent.
    g_main_context_iteration(contexte.get(), TRUE);
    // Checked after each turn, as the cancellation happens inside the delay callback. The flag
    // keeps the source from being attached twice.
    if (!grace_lancee && g_cancellable_is_cancelled(annulation.get())) {
      g_source_attach(grace.get(), contexte.get());
      grace_lancee = true;
    }
  }
  // Both timers hold the raw pointer, so they are destroyed before the state can be freed.
  g_source_destroy(delai.get());
  g_source_destroy(grace.get());
  g_main_context_pop_thread_default(contexte.get());
  const EchecBus muet{EchecBus::Nature::Muet,
                      fmt::format("le bus de session ne répond pas (aucune réponse en {} s)", DELAI_BUS.count())};
  // The callback has not run and may still write through en_cours, so the structure must not be
  // freed on this path.
  if (!en_cours->finie) return std::unexpected(muet);
  // The callback has run and the timers are gone: nothing else uses the pointer, and ownership can
  // be taken here.
  const std::unique_ptr<ConnexionEnCours> connexion(en_cours);
  // A connection that succeeded just as the delay ended is kept. Only a cancelled attempt without
  // a bus counts as silence; other failures are reported with GLib's message below.
  if (!connexion->bus && g_cancellable_is_cancelled(annulation.get())) return std::unexpected(muet);
  if (!connexion->bus)
    return std::unexpected(EchecBus{EchecBus::Nature::Refus,
                                    fmt::format("bus de session inaccessible ({})", connexion->erreur.message())});
  return std::move(connexion->bus);
}

// Returns a floating reference, which the g_variant_new of activer_instance takes over. With both
// texts empty the result is an empty dictionary, still a valid argument for Activate.
GVariant* donnees_plateforme(const Activation& activation) {
  GVariantBuilder constructeur;
  g_variant_builder_init(&constructeur, G_VARIANT_TYPE_VARDICT);
  // Only valid UTF-8 may travel as a D-Bus string.
  if (!activation.id_demarrage.empty() && g_utf8_validate(activation.id_demarrage.c_str(), -1, nullptr))
    g_variant_builder_add(&constructeur, "{sv}", CLE_ID_DEMARRAGE,
                          g_variant_new_string(activation.id_demarrage.c_str()));
  if (!activation.jeton.empty() && g_utf8_validate(activation.jeton.c_str(), -1, nullptr))
    g_variant_builder_add(&constructeur, "{sv}", CLE_JETON, g_variant_new_string(activation.jeton.c_str()));
  return g_variant_builder_end(&constructeur);
}

// The user's time in a startup identifier "…_TIME1234", or GDK_CURRENT_TIME.
guint32 horodatage(std::string_view id) {
  // The last "_TIME" counts, as the launcher's own part may contain the same text. For
  // "app_TIME1234", place is 3 and the digits start at 8, giving 1234.
  const auto place = id.rfind("_TIME");
  if (place == std::string_view::npos) return GDK_CURRENT_TIME;
  const auto chiffres = id.substr(place + 5);
  guint32 temps = GDK_CURRENT_TIME;
  const auto [fin, erreur] = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), temps);
  // The whole rest must be a number that fits 32 bits: "_TIME12x", "_TIME" with nothing after it,
  // or an overflowing value all fall back to GDK_CURRENT_TIME.
  if (erreur != std::errc() || fin != chiffres.data() + chiffres.size()) return GDK_CURRENT_TIME;
  return temps;
}

// The X server's current time: the time stamp of a property change on a
// window of our own (there is no request that gives it directly).
std::optional<std::uint32_t> heure_serveur_x() {
  // A separate connection, so that waiting for the event below cannot disturb GDK's queue. It
  // gives null when no X display can be reached, and then there is no time to offer.
  const AffichageX possede(XOpenDisplay(nullptr));
  if (!possede) return std::nullopt;
  Display* affichage = possede.get();
  XSetWindowAttributes attributs{};
  attributs.event_mask = PropertyChangeMask;
  // Never mapped, so nothing appears on screen. The event mask is set at creation so that the
  // property change below is reported.
  const Window fenetre = XCreateWindow(affichage, DefaultRootWindow(affichage), -1, -1, 1, 1, 0, CopyFromParent,
                                       InputOnly, CopyFromParent, CWEventMask, &attributs);
  const Atom propriete = XInternAtom(affichage, "_ZELTO_HEURE", False);
  // Appending zero bytes leaves the property's content alone but still makes the server send a
  // PropertyNotify with its time.
  XChangeProperty(affichage, fenetre, propriete, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent evenement;
  // Sends the pending requests, then blocks until the event arrives.
  XWindowEvent(affichage, fenetre, PropertyChangeMask, &evenement);
  const auto temps = static_cast<std::uint32_t>(evenement.xproperty.time);
  XDestroyWindow(affichage, fenetre);
  return temps;
}

}  // namespace

// GDBus keeps this object's address as the handler's user data, so it stays in one heap allocation
// while the owning pointer moves from revendiquer to the instance.
struct InstanceUnique::Etat {
  RefG<GDBusConnection> bus;
  NoeudDBusG noeud;
  guint enregistrement = 0;
  SurActivation sur_activation;
  std::vector<Activation> en_attente;

  ~Etat() {
    // Zero means that registration never succeeded. This also withdraws the object when
    // revendiquer fails later or finds the name taken.
    if (enregistrement != 0) g_dbus_connection_unregister_object(bus.get(), enregistrement);
  }

  void activer(Activation activation) {
    // Activations may arrive between the claim of the name and `installer`; they wait here in
    // order of arrival.
    if (!sur_activation) return en_attente.push_back(std::move(activation));
    sur_activation(activation);
  }
};

namespace {

void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* parametres,
               GDBusMethodInvocation* invocation, gpointer donnees) noexcept {
  // Every invocation must be answered exactly once, hence the return after this error.
  if (std::string_view(methode) != "Activate") {
    // Nothing to open and no action to run: the program's only activation
    // is its window.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", methode);
    return;
  }
  const VariantG plateforme(g_variant_get_child_value(parametres, 0));
  try {
    // Handled before the answer: the caller that gets it knows the window
    // was asked for.
    static_cast<InstanceUnique::Etat*>(donnees)->activer(lire_donnees_plateforme(plateforme.get()));
  } catch (...) {
    // An exception must not cross GLib's C frames. The caller still receives the empty answer
    // below.
    ligne_exception("activation");
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable VTABLE{&sur_appel, nullptr, nullptr, {}};

}  // namespace

// Owner and caller both derive the path here, so they agree. Object paths allow no hyphen:
// "org.exemple.mon-app" becomes "/org/exemple/mon_app".
std::string chemin_objet_application(std::string_view identifiant) {
  std::string chemin = "/";
  for (const char c : identifiant) chemin += c == '.' ? '/' : c == '-' ? '_' : c;
  return chemin;
}

// Three outcomes: an instance when the name is ours, a null pointer without error when another
// program holds it, and an error when the bus could not settle the matter. Callers must test for
// null as well as for failure.
std::expected<std::unique_ptr<InstanceUnique>, EchecBus> InstanceUnique::revendiquer(std::string_view identifiant) {
  const std::string nom(identifiant);
  auto etat = std::make_unique<Etat>();
  // The helper's private context is popped by the time it returns, so the object registered below
  // gets its calls on the caller's own context.
  auto bus = bus_de_session();
  if (!bus) return std::unexpected(std::move(bus.error()));
  etat->bus = std::move(*bus);
  ErreurG erreur;
  etat->noeud.reset(g_dbus_node_info_new_for_xml(XML_APPLICATION, erreur));
  if (!etat->noeud)
    return std::unexpected(
        EchecBus{EchecBus::Nature::Refus, fmt::format("interface d’activation invalide ({})", erreur.message())});
  // The object comes before the name: a start that finds the name taken may
  // call it at once.
  etat->enregistrement =
      g_dbus_connection_register_object(etat->bus.get(), chemin_objet_application(nom).c_str(),
                                        etat->noeud->interfaces[0], &VTABLE, etat.get(), nullptr, erreur);
  if (etat->enregistrement == 0)
    return std::unexpected(
        EchecBus{EchecBus::Nature::Refus, fmt::format("objet d’activation non publié ({})", erreur.message())});
  const VariantG reponse(g_dbus_connection_call_sync(
      etat->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", nom.c_str(), SANS_FILE_D_ATTENTE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      DELAI_BUS_MS, nullptr, erreur));
  if (!reponse) {
    auto echec = echec_appel(erreur.get());
    echec.texte = fmt::format("le bus de session n’a pas accordé le nom {} : {}", nom, echec.texte);
    return std::unexpected(std::move(echec));
  }
  guint32 resultat = 0;
  g_variant_get(reponse.get(), "(u)", &resultat);
  // Leaving here destroys `etat`, which unregisters the object published above.
  if (resultat != PROPRIETAIRE_PRINCIPAL && resultat != DEJA_PROPRIETAIRE) return std::unique_ptr<InstanceUnique>();
  return std::unique_ptr<InstanceUnique>(new InstanceUnique(std::move(etat)));
}

InstanceUnique::InstanceUnique(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}

InstanceUnique::~InstanceUnique() = default;

void InstanceUnique::installer(SurActivation sur_activation) {
  etat_->sur_activation = std::move(sur_activation);
  // The callback is set and the queue emptied before the replay: activer then calls it directly,
  // and would push back into the fresh queue, not the one being walked, if the callback were
  // empty.
  auto en_attente = std::exchange(etat_->en_attente, {});
  for (auto& activation : en_attente) etat_->activer(std::move(activation));
}

namespace {

// One call to the program that holds the name, within DELAI_BUS.
std::expected<void, EchecBus> appeler_instance(std::string_view identifiant, const char* interface, const char* methode,
                                               GVariant* parametres) {
  const std::string nom(identifiant);
  auto bus = bus_de_session();
  if (!bus) {
    // `parametres` arrives floating and normally passes to the call. Without a bus nobody takes
    // it, so it is sunk and released here.
    if (parametres != nullptr) g_variant_unref(g_variant_ref_sink(parametres));
    return std::unexpected(std::move(bus.error()));
  }
  ErreurG erreur;
  // Without auto-start, the bus answers with an error if the owner has gone, instead of launching
  // a service; echec_appel turns that into ProprietaireParti.
  const VariantG reponse(g_dbus_connection_call_sync(bus->get(), nom.c_str(), chemin_objet_application(nom).c_str(),
                                                     interface, methode, parametres, nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, DELAI_BUS_MS, nullptr, erreur));
  if (!reponse) return std::unexpected(echec_appel(erreur.get()));
  return {};
}

}  // namespace

std::expected<void, EchecBus> activer_instance(std::string_view identifiant, const Activation& activation) {
  return appeler_instance(identifiant, INTERFACE_APPLICATION, "Activate",
                          g_variant_new("(@a{sv})", donnees_plateforme(activation)));
}

// Only checks that the holder of the name answers: Ping takes no argument and does not reach the
// Activate handler, so no window is raised.
std::expected<void, EchecBus> joindre_instance(std::string_view identifiant) {
  return appeler_instance(identifiant, "org.freedesktop.DBus.Peer", "Ping", nullptr);
}

bool donnee_activation_valide(std::string_view texte) {
  // Empty text passes, and 256 bytes is the longest accepted. Bytes outside ASCII fail whether
  // char is signed or not: they are either negative or above 0x7e.
  return texte.size() <= TAILLE_MAX_ACTIVATION &&
         std::all_of(texte.begin(), texte.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

Activation activation_de_ce_demarrage() {
  Activation activation;
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) activation.id_demarrage = id;
  if (const char* jeton = g_getenv("XDG_ACTIVATION_TOKEN")) activation.jeton = jeton;
  // Only when the launcher gave neither text: a server time of 123456 becomes "_TIME123456", the
  // form that horodatage reads and presenter_fenetre tells apart from a launcher's identifier.
  if (activation.id_demarrage.empty() && activation.jeton.empty())
    if (const auto temps = heure_serveur_x()) activation.id_demarrage = fmt::format("_TIME{}", *temps);
  return activation;
}

void presenter_fenetre(GtkWindow* fenetre, const Activation& activation) {
  // The startup identifier is preferred, the token being its substitute. The time below comes from
  // the identifier alone, so a token by itself gives GDK_CURRENT_TIME.
  const std::string& id = activation.id_demarrage.empty() ? activation.jeton : activation.id_demarrage;
  gtk_window_deiconify(fenetre);
  if (!id.empty()) gtk_window_set_startup_id(fenetre, id.c_str());
  gtk_widget_show(GTK_WIDGET(fenetre));
  gtk_window_present_with_time(fenetre, horodatage(activation.id_demarrage));
  // A real identifier (not one made of a time alone) is the launcher's: its
  // busy cursor waits for this.
  if (!activation.id_demarrage.empty() && !activation.id_demarrage.starts_with("_TIME"))
    gdk_notify_startup_complete_with_id(activation.id_demarrage.c_str());
}

}  // namespace zelto
