// A window with one entry, to receive typed text in tests. Prints "pret" once
// the entry has the keyboard focus, then, at each Enter, the entry's text on
// one line, and empties the entry. Ends when its standard input closes.
// With --sans-ping the window does not list _NET_WM_PING in WM_PROTOCOLS, as
// a program that takes no pings. With --debuts it also prints "debut" when
// the first character of a line arrives in the empty entry.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool annonce = false;
bool commencee = false;  // the entry holds text

void activer(GtkEntry* entree, gpointer) {
  const char* texte = gtk_entry_get_text(entree);
  std::fwrite(texte, 1, std::strlen(texte), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  gtk_entry_set_text(entree, "");
}

void change(GtkEditable* entree, gpointer) {
  const bool vide = gtk_entry_get_text_length(GTK_ENTRY(entree)) == 0;
  if (!vide && !commencee) {
    std::puts("debut");
    std::fflush(stdout);
  }
  commencee = !vide;
}

gboolean focus_recu(GtkWidget*, GdkEvent*, gpointer) {
  if (!annonce) {
    annonce = true;
    std::puts("pret");
    std::fflush(stdout);
  }
  return FALSE;
}

// No window manager runs under Xvfb: the window takes the focus itself.
gboolean montree(GtkWidget* fenetre, GdkEvent*, gpointer) {
  gtk_window_present(GTK_WINDOW(fenetre));
  return FALSE;
}

// GDK lists its protocols when it creates the window: they are written again
// without the ping before the window is shown.
void sans_ping(GtkWidget* fenetre, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(fenetre);
  Display* affichage = GDK_WINDOW_XDISPLAY(gdk);
  Atom protocoles[] = {XInternAtom(affichage, "WM_DELETE_WINDOW", False),
                       XInternAtom(affichage, "WM_TAKE_FOCUS", False)};
  XSetWMProtocols(affichage, GDK_WINDOW_XID(gdk), protocoles, 2);
}

gboolean entree_standard(gint fd, GIOCondition, gpointer) {
  char octets[256];
  if (::read(fd, octets, sizeof octets) > 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 600, 40);
  GtkWidget* entree = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(fenetre), entree);
  g_signal_connect(entree, "activate", G_CALLBACK(activer), nullptr);
  g_signal_connect(fenetre, "focus-in-event", G_CALLBACK(focus_recu), nullptr);
  g_signal_connect(fenetre, "map-event", G_CALLBACK(montree), nullptr);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sans-ping") == 0)
      g_signal_connect_after(fenetre, "realize", G_CALLBACK(sans_ping), nullptr);
    else if (std::strcmp(argv[i], "--debuts") == 0)
      g_signal_connect(entree, "changed", G_CALLBACK(change), nullptr);
  }
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), entree_standard, nullptr);
  gtk_widget_show_all(fenetre);
  gtk_widget_grab_focus(entree);
  gtk_main();
  return 0;
}
