/*
 * Publishes a tray icon and its menu on the session bus, and decodes the picture that the icon
 * shows. `creer` exports the item object, then the menu, and starts looking for a watcher only
 * once the menu is known to be exported; each watcher that appears is then asked to register the
 * item. The host reads the current state through the property table, while its clicks and menu
 * choices come back through C callbacks to the functions in `Options`. A change of picture or
 * tooltip is stored first and signalled afterwards, because the signal carries no value. The
 * callbacks hold a plain pointer to the shared `Etat`, whose destructor therefore detaches them.
 */
#include "plateforme/gtk/plateau.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

constexpr const char* INTERFACE_ITEM = "org.kde.StatusNotifierItem";
constexpr const char* NOM_OBSERVATEUR = "org.kde.StatusNotifierWatcher";
constexpr const char* CHEMIN_OBSERVATEUR = "/StatusNotifierWatcher";
constexpr const char* CHEMIN_ITEM = "/StatusNotifierItem";
// Used twice, for the item's `Menu` property and for the menu server: the host finds the menu only
// if both agree.
constexpr const char* CHEMIN_MENU = "/StatusNotifierItem/Menu";

// GDBus dispatches calls and property reads from this description. A name or type changed here
// must change in `PROPRIETES` or `sur_appel` as well.
constexpr const char* XML_ITEM = R"XML(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)XML";

// Returns a floating reference, taken over by the container or reply that receives it. A 2 × 2
// picture gives one entry (2, 2, 16 bytes); an empty one gives an array without entries, still
// typed a(iiay).
GVariant* variante_image(const ImagePlateau& image) {
  GVariantBuilder constructeur;
  g_variant_builder_init(&constructeur, G_VARIANT_TYPE("a(iiay)"));
  if (image.largeur > 0 && image.hauteur > 0 && !image.argb.empty()) {
    // The bytes are copied into the variant, so a reply still being sent does not depend on
    // `image`, which `definir_image` may replace.
    GVariant* octets =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), sizeof(guchar));
    g_variant_builder_add(&constructeur, "(ii@ay)", image.largeur, image.hauteur, octets);
  }
  return g_variant_builder_end(&constructeur);
}

GVariant* image_vide() { return variante_image(ImagePlateau{}); }

}  // namespace

// ---------------------------------------------------------------------------
// Pictures

std::expected<ImagePlateau, std::string> decoder_image_plateau(std::span<const unsigned char> octets) {
  // A loader rather than a stream: closing it tells a cut-off picture apart.
  RefG<GdkPixbufLoader> chargeur(gdk_pixbuf_loader_new());
  ErreurG erreur;
  if (!gdk_pixbuf_loader_write(chargeur.get(), octets.data(), octets.size(), erreur) ||
      !gdk_pixbuf_loader_close(chargeur.get(), erreur)) {
    // A failed write closes the loader by itself. This covers a failure that set no error, since a
    // loader must be closed before its last reference goes.
    if (!erreur.get()) gdk_pixbuf_loader_close(chargeur.get(), nullptr);
    return std::unexpected(fmt::format("image illisible ({})", erreur.message()));
  }
  // The loader lends its picture, and there is none if the data ended before one began. The
  // reference taken below makes `image` an owner in its own right.
  GdkPixbuf* lue = gdk_pixbuf_loader_get_pixbuf(chargeur.get());
  if (!lue) return std::unexpected(std::string("image illisible (aucune image)"));
  RefG<GdkPixbuf> image(GDK_PIXBUF(g_object_ref(lue)));
  const int largeur = gdk_pixbuf_get_width(image.get());
  const int hauteur = gdk_pixbuf_get_height(image.get());
  const int canaux = gdk_pixbuf_get_n_channels(image.get());
  // Rows may be padded: three RGB pixels take 9 bytes, yet the next row may start at 12. Rows are
  // therefore located by this stride, never by width times channels.
  const int pas = gdk_pixbuf_get_rowstride(image.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(image.get());
  // The copy below reads one byte per channel, and p[3] when there is alpha; any other layout
  // would give wrong colours or read past a pixel.
  if (gdk_pixbuf_get_bits_per_sample(image.get()) != 8 || canaux < (alpha ? 4 : 3))
    return std::unexpected(std::string("format de pixels non géré"));
  const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
  ImagePlateau resultat{largeur, hauteur, {}};
  // The cast makes the whole product a size_t computation, out of reach of int overflow. A 22 × 22
  // picture takes 1936 bytes.
  resultat.argb.resize(static_cast<std::size_t>(largeur) * hauteur * 4);
  unsigned char* sortie = resultat.argb.data();
  for (int y = 0; y < hauteur; ++y) {
    const guchar* ligne = pixels + static_cast<std::size_t>(y) * pas;
    for (int x = 0; x < largeur; ++x) {
      // gdk-pixbuf stores R, G, B, A and the item needs A first: (10, 20, 30, 40) becomes 40, 10,
      // 20, 30. Without alpha the pixel is written opaque.
      const guchar* p = ligne + static_cast<std::size_t>(x) * canaux;
      *sortie++ = alpha ? p[3] : 0xff;
      *sortie++ = p[0];
      *sortie++ = p[1];
      *sortie++ = p[2];
    }
  }
  return resultat;
}

// ---------------------------------------------------------------------------
// Menu entries

struct ElementMenu::Etat {
  // Handed to `sur_menu` when the entry is chosen; stays empty for a separator.
  std::string identifiant;
  bool separateur = false;
  // Also holds the label, which has no copy on the C++ side. Its address is what identifies the
  // entry in `sur_element_active`.
  RefG<DbusmenuMenuitem> item;
};

ElementMenu ElementMenu::item(std::string identifiant, std::string texte) {
  auto etat = std::make_shared<Etat>();
  etat->identifiant = std::move(identifiant);
  etat->item.reset(dbusmenu_menuitem_new());
  dbusmenu_menuitem_property_set(etat->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, texte.c_str());
  dbusmenu_menuitem_property_set_bool(etat->item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
  dbusmenu_menuitem_property_set_bool(etat->item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
  return ElementMenu(std::move(etat));
}

// Has neither identifier nor label, and `creer` connects no activation handler to it.
ElementMenu ElementMenu::separateur() {
  auto etat = std::make_shared<Etat>();
  etat->separateur = true;
  etat->item.reset(dbusmenu_menuitem_new());
  dbusmenu_menuitem_property_set(etat->item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  return ElementMenu(std::move(etat));
}

const std::string& ElementMenu::identifiant() const { return etat_->identifiant; }

bool ElementMenu::est_separateur() const { return etat_->separateur; }

std::string ElementMenu::texte() const {
  // The property is null when no label was set, as for a separator; a std::string cannot be built
  // from null.
  const gchar* texte = dbusmenu_menuitem_property_get(etat_->item.get(), DBUSMENU_MENUITEM_PROP_LABEL);
  return texte ? texte : "";
}

// Changes the label on the shared item, so every copy of this entry sees it.
std::expected<void, std::string> ElementMenu::definir_texte(std::string_view texte) {
  if (etat_->separateur) return std::unexpected(std::string("un séparateur n’a pas de texte"));
  // A string_view need not end in a NUL, which the C call below requires.
  const std::string copie(texte);
  // With an explicit length the check also refuses an embedded NUL, at which the label would
  // otherwise be cut short.
  if (!g_utf8_validate(copie.data(), static_cast<gssize>(copie.size()), nullptr))
    return std::unexpected(std::string("texte UTF-8 invalide"));
  if (!dbusmenu_menuitem_property_set(etat_->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, copie.c_str()))
    return std::unexpected(std::string("le texte de l’élément n’a pas pu être changé"));
  return {};
}

// ---------------------------------------------------------------------------
// The item

struct IconePlateau::Etat {
  // Its `image` and `infobulle` are emptied by `creer`; the current values are the two fields
  // below.
  Options options;
  ImagePlateau image;
  std::string infobulle;

  RefG<GDBusConnection> bus;
  NoeudDBusG noeud;
  // Zero means not registered, and for `surveillance` not watching. The destructor relies on this
  // when `creer` stops half-way.
  guint enregistrement = 0;
  guint surveillance = 0;
  // Shared by the registration calls in flight, so that the destructor can end them together.
  RefG<GCancellable> annulation{g_cancellable_new()};
  // Held through a toggle reference: see attendre_menu_publie.
  DbusmenuServer* serveur_menu = nullptr;
  RefG<DbusmenuMenuitem> racine;

  ~Etat();

  void surveiller_observateur();
  void attendre_menu_publie(RefG<DbusmenuServer> serveur);

  // Broadcasts from the item's path, with no particular destination. The host answers such a
  // signal by reading the property again, so the new value must already be in place.
  std::expected<void, std::string> emettre(const char* signal, GVariant* parametres = nullptr) {
    ErreurG erreur;
    if (!g_dbus_connection_emit_signal(bus.get(), nullptr, CHEMIN_ITEM, INTERFACE_ITEM, signal, parametres, erreur))
      return std::unexpected(fmt::format("signal {} non émis ({})", signal, erreur.message()));
    return {};
  }

  // With `menu_sur_clic_gauche` set, middle and right clicks stop here as well as left ones.
  void evenement(EvenementIcone e) {
    if (options.menu_sur_clic_gauche || !options.sur_clic) return;
    options.sur_clic(e);
  }
};

namespace {

using Propriete = std::pair<std::string_view, GVariant* (*)(const IconePlateau::Etat&)>;

// One reader for each property of `XML_ITEM`. The size must equal the number of entries: a larger
// one would compile and leave null readers at the end.
const std::array<Propriete, 16> PROPRIETES{{
    {"Category", [](const IconePlateau::Etat&) { return g_variant_new_string("ApplicationStatus"); }},
    {"Id", [](const IconePlateau::Etat& e) { return g_variant_new_string(e.options.identifiant.c_str()); }},
    {"Title", [](const IconePlateau::Etat& e) { return g_variant_new_string(e.options.titre.c_str()); }},
    {"Status", [](const IconePlateau::Etat&) { return g_variant_new_string("Active"); }},
    {"WindowId", [](const IconePlateau::Etat&) { return g_variant_new_int32(0); }},
    {"IconThemePath", [](const IconePlateau::Etat&) { return g_variant_new_string(""); }},
    {"Menu", [](const IconePlateau::Etat&) { return g_variant_new_object_path(CHEMIN_MENU); }},
    {"ItemIsMenu", [](const IconePlateau::Etat& e) { return g_variant_new_boolean(e.options.menu_sur_clic_gauche); }},
    {"IconName", [](const IconePlateau::Etat&) { return g_variant_new_string(""); }},
    {"IconPixmap", [](const IconePlateau::Etat& e) { return variante_image(e.image); }},
    {"OverlayIconName", [](const IconePlateau::Etat&) { return g_variant_new_string(""); }},
    {"OverlayIconPixmap", [](const IconePlateau::Etat&) { return image_vide(); }},
    {"AttentionIconName", [](const IconePlateau::Etat&) { return g_variant_new_string(""); }},
    {"AttentionIconPixmap", [](const IconePlateau::Etat&) { return image_vide(); }},
    {"AttentionMovieName", [](const IconePlateau::Etat&) { return g_variant_new_string(""); }},
    {"ToolTip",
     [](const IconePlateau::Etat& e) {
       // The fields are icon name, icon pictures, title and description; the tooltip text travels
       // as the title. The @ inserts the ready-made variant and takes its floating reference.
       return g_variant_new("(s@a(iiay)ss)", "", image_vide(), e.infobulle.c_str(), "");
     }},
}};

// GLib calls this from C, through which no exception may pass: hence noexcept and the catch-all
// below. Each path answers the invocation exactly once, and the coordinates sent by the host are
// ignored.
void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant*,
               GDBusMethodInvocation* invocation, gpointer donnees) noexcept {
  auto* etat = static_cast<IconePlateau::Etat*>(donnees);
  using E = EvenementIcone;
  // Remains empty for Scroll, which is acknowledged but produces no event.
  std::optional<E> evenement;
  const std::string_view nom(methode);
  if (nom == "Activate")
    evenement = E{E::Sorte::Clic, E::Bouton::Gauche, E::Phase::Relachement};
  else if (nom == "SecondaryActivate")
    evenement = E{E::Sorte::Clic, E::Bouton::Milieu, E::Phase::Relachement};
  else if (nom == "ContextMenu")
    evenement = E{E::Sorte::Clic, E::Bouton::Droit, E::Phase::Relachement};
  else if (nom != "Scroll") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", methode);
    return;
  }
  // The host is answered first: the handler may take its time (a dictation
  // started from the tray opens the microphone here).
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!evenement) return;
  try {
    etat->evenement(*evenement);
  } catch (const std::exception& e) {
    ligne_diagnostic(fmt::format("plateau : {}", e.what()));
  } catch (...) {
    ligne_diagnostic("plateau : exception inconnue");
  }
}

// A null return with `erreur` set makes GDBus answer with that error; otherwise it takes over the
// returned variant.
GVariant* sur_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError** erreur,
                        gpointer donnees) noexcept {
  const auto* etat = static_cast<const IconePlateau::Etat*>(donnees);
  for (const auto& [cle, lire] : PROPRIETES)
    if (cle == nom) return lire(*etat);
  g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propriété inconnue : %s", nom);
  return nullptr;
}

// No setter, since every property is declared read-only.
const GDBusInterfaceVTable VTABLE{&sur_appel, &sur_propriete, nullptr, {}};

// Finds the entry by the address of its item, so two entries with the same text or identifier stay
// distinct. Exceptions stop here, as in `sur_appel`.
void sur_element_active(DbusmenuMenuitem* item, guint, gpointer donnees) noexcept {
  auto* etat = static_cast<IconePlateau::Etat*>(donnees);
  try {
    for (const auto& element : etat->options.menu) {
      if (element.etat()->item.get() != item) continue;
      if (etat->options.sur_menu) etat->options.sur_menu(element.identifiant());
      return;
    }
  } catch (const std::exception& e) {
    ligne_diagnostic(fmt::format("plateau : {}", e.what()));
  } catch (...) {
    ligne_diagnostic("plateau : exception inconnue");
  }
}

// Gets no `Etat` on purpose: a cancelled call still completes in a later turn of the main loop,
// when the icon is already destroyed.
void sur_enregistre(GObject* source, GAsyncResult* resultat, gpointer) noexcept {
  ErreurG erreur;
  if (VariantG reponse{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, erreur)}) return;
  // The destructor cancelled the call, so there is nothing to report.
  if (g_error_matches(erreur.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  ligne_diagnostic(fmt::format("plateau : l’hôte de la zone de notification a refusé l’icône ({})", erreur.message()));
}

// A watcher is on the bus (at start, or a panel that starts later): register.
void sur_observateur(GDBusConnection* bus, const gchar*, const gchar* proprietaire, gpointer donnees) noexcept {
  auto* etat = static_cast<IconePlateau::Etat*>(donnees);
  // Addressed to the owner's unique name, so the call reaches the very watcher that has just
  // appeared, even if the name changes hands meanwhile.
  g_dbus_connection_call(bus, proprietaire, CHEMIN_OBSERVATEUR, NOM_OBSERVATEUR, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", CHEMIN_ITEM), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, etat->annulation.get(),
                         &sur_enregistre, nullptr);
}

// The server's last reference other than ours is gone: the menu's pending
// bus lookup has finished and the menu object is on the bus.
void sur_reference_menu(gpointer donnees, GObject*, gboolean derniere) noexcept {
  // Also called with FALSE when someone takes a new reference, and perhaps with TRUE again later;
  // `surveiller_observateur` ignores the repeats.
  if (derniere) static_cast<IconePlateau::Etat*>(donnees)->surveiller_observateur();
}

}  // namespace

// Also runs on an `Etat` that `creer` left incomplete, hence the tests. Everything that could call
// back with this pointer is detached here, while the members it uses still exist.
IconePlateau::Etat::~Etat() {
  g_cancellable_cancel(annulation.get());
  if (surveillance) g_bus_unwatch_name(surveillance);
  if (enregistrement) g_dbus_connection_unregister_object(bus.get(), enregistrement);
  // Copies of the entries may outlive the icon, and their signals would then reach a destroyed
  // `Etat`.
  for (const auto& element : options.menu) g_signal_handlers_disconnect_by_data(element.etat()->item.get(), this);
  if (racine) {
    // An item has a single parent, so the entries must leave this root before another menu can
    // take them.
    for (const auto& element : options.menu) dbusmenu_menuitem_child_delete(racine.get(), element.etat()->item.get());
  }
  // Function and data must be the pair given to g_object_add_toggle_ref, or the reference is not
  // found and stays.
  if (serveur_menu) g_object_remove_toggle_ref(G_OBJECT(serveur_menu), &sur_reference_menu, this);
  racine.reset();
}

void IconePlateau::Etat::surveiller_observateur() {
  // The toggle notification can come several times; a second watch would register the item twice
  // and lose the first watch's number.
  if (surveillance) return;
  // A watcher already present is reported too, later, from the main loop. Nothing is done when one
  // vanishes: the next to appear triggers a new registration.
  surveillance = g_bus_watch_name_on_connection(bus.get(), NOM_OBSERVATEUR, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &sur_observateur, nullptr, this, nullptr);
}

// A watcher that learns of the item tells its hosts to read it, menu included,
// so the item must not register before the menu object is exported. The menu
// server exports it only once its own asynchronous bus lookup completes, which
// holds a reference to the server until then and signals nothing else: a
// toggle reference sees that reference go. Without one pending, it fires now.
void IconePlateau::Etat::attendre_menu_publie(RefG<DbusmenuServer> serveur) {
  serveur_menu = serveur.get();
  // Added while `serveur` still holds the object. With a lookup pending there are three
  // references; returning leaves two, and the end of the lookup leaves ours alone, which fires the
  // callback. Without a lookup, returning already goes from two to one.
  g_object_add_toggle_ref(G_OBJECT(serveur_menu), &sur_reference_menu, this);
  // Our ordinary reference goes as `serveur` does, leaving the toggle one.
}

// Success means that the item is exported, not that a host shows it: registration comes later, and
// a refusal only reaches the diagnostic log. `Etat` lives on the heap so that the pointer given to
// the callbacks survives the final move.
std::expected<std::unique_ptr<IconePlateau>, std::string> IconePlateau::creer(Options options) {
  auto etat = std::make_unique<Etat>();
  // These two are taken out before `options` is moved as a whole.
  etat->image = std::move(options.image);
  etat->infobulle = std::move(options.infobulle);
  etat->options = std::move(options);

  ErreurG erreur;
  etat->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, erreur));
  if (!etat->bus) return std::unexpected(fmt::format("bus de session inaccessible ({})", erreur.message()));
  etat->noeud.reset(g_dbus_node_info_new_for_xml(XML_ITEM, erreur));
  if (!etat->noeud) return std::unexpected(fmt::format("interface de l’icône invalide ({})", erreur.message()));

  etat->racine.reset(dbusmenu_menuitem_new());
  for (const auto& element : etat->options.menu) {
    // Fails for an entry that already has a parent, including one listed twice in this menu.
    if (!dbusmenu_menuitem_child_append(etat->racine.get(), element.etat()->item.get()))
      return std::unexpected(std::string("un élément est déjà dans un autre menu"));
    if (!element.est_separateur())
      g_signal_connect(element.etat()->item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&sur_element_active), etat.get());
  }

  // The picture, texts and root are ready by now, as a host may read the properties from here on.
  // GDBus is given no function to free `Etat`, which remains ours.
  etat->enregistrement = g_dbus_connection_register_object(etat->bus.get(), CHEMIN_ITEM, etat->noeud->interfaces[0],
                                                           &VTABLE, etat.get(), nullptr, erreur);
  if (etat->enregistrement == 0)
    return std::unexpected(fmt::format("icône non publiée sur le bus ({})", erreur.message()));
  auto serveur = reprendre(dbusmenu_server_new(CHEMIN_MENU));
  dbusmenu_server_set_root(serveur.get(), etat->racine.get());
  // Comes last because it opens the way to registration: the root must already be set on the
  // server.
  etat->attendre_menu_publie(std::move(serveur));
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<IconePlateau>(new IconePlateau(std::move(etat)));
}

IconePlateau::IconePlateau(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}

// Defaulted here, where `Etat` is a complete type that unique_ptr can delete.
IconePlateau::~IconePlateau() = default;

const std::string& IconePlateau::identifiant() const { return etat_->options.identifiant; }

// The size must match exactly, as the host reads the bytes by these dimensions: 22 × 22 needs
// 1936. If the signal fails, the new picture is kept nonetheless and served at the next read.
std::expected<void, std::string> IconePlateau::definir_image(ImagePlateau image) {
  if (image.largeur <= 0 || image.hauteur <= 0 ||
      image.argb.size() != static_cast<std::size_t>(image.largeur) * image.hauteur * 4)
    return std::unexpected(std::string("image de taille incohérente"));
  etat_->image = std::move(image);
  return etat_->emettre("NewIcon");
}

std::expected<void, std::string> IconePlateau::definir_infobulle(std::string texte) {
  // g_variant_new_string accepts only valid UTF-8, and c_str() would cut the text at an embedded
  // NUL; both are refused before the old tooltip is replaced.
  if (!g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr))
    return std::unexpected(std::string("texte UTF-8 invalide"));
  etat_->infobulle = std::move(texte);
  return etat_->emettre("NewToolTip");
}

}  // namespace zelto
