#include "plateforme/gtk/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "commun/unicode.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

// libnotify keeps its connection and application name in globals that it
// sets up lazily without a lock.
std::mutex mutex_notify;

std::string echec(std::string_view cause) { return "Notification non affichée : " + std::string(cause); }

}  // namespace

std::expected<void, std::string> montrer_notification(std::string_view titre, std::string_view corps) {
  // D-Bus strings must be UTF-8; GLib would only warn and send nothing.
  if (!utf8_valide(titre) || !utf8_valide(corps)) return std::unexpected(echec("texte UTF-8 invalide"));
  const std::string texte_titre(titre), texte_corps(corps);
  std::lock_guard verrou(mutex_notify);
  ErreurG erreur;
  for (int essai = 0; essai < 2; ++essai) {
    if (!notify_is_initted() && !notify_init("Zelto")) return std::unexpected(echec("libnotify ne s’initialise pas"));
    auto notification = reprendre(notify_notification_new(texte_titre.c_str(), texte_corps.c_str(), nullptr));
    g_clear_error(erreur);
    if (notify_notification_show(notification.get(), erreur)) return {};
    // libnotify's proxy keeps the server's unique name and learns of a new
    // owner only through a main loop: after a server restart it would call the
    // old one for ever. A new proxy finds the current server.
    if (!g_error_matches(erreur.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
        !g_error_matches(erreur.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      break;
    notify_uninit();
  }
  if (erreur) g_dbus_error_strip_remote_error(erreur.get());
  return std::unexpected(echec(erreur.message()));
}

}  // namespace zelto
