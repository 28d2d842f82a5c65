// A window that a test drags something from, as a user drags a link from a
// browser or a file from a file manager: a 200x100 button at +0+0 whose drag
// offers one target type with fixed data.
//
// Usage: source_glisser TYPE DONNEES   (e.g. text/uri-list "http://…\r\n")
// Prints "pret" once the window is on the screen, "debut" when a drag starts,
// and "fin reussie" or "fin refusee" when it ends. Ends when its standard
// input closes.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string donnees;

void dire(const char* ligne) {
  std::puts(ligne);
  std::fflush(stdout);
}

void fournir(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(donnees.data()), static_cast<gint>(donnees.size()));
}

void debut(GtkWidget*, GdkDragContext*, gpointer) { dire("debut"); }

// A drop that no target took ends as failed; one taken ends as a success.
gboolean echec(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  dire("fin refusee");
  return TRUE;  // no slide-back animation
}

void fin(GtkWidget*, GdkDragContext* contexte, gpointer) {
  if (gdk_drag_drop_succeeded(contexte)) dire("fin reussie");
}

gboolean montree(GtkWidget*, GdkEvent*, gpointer) {
  dire("pret");
  return FALSE;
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
  if (argc != 3) {
    std::fputs("usage: source_glisser TYPE DONNEES\n", stderr);
    return 2;
  }
  donnees = argv[2];
  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 200, 100);
  gtk_window_move(GTK_WINDOW(fenetre), 0, 0);
  GtkWidget* bouton = gtk_button_new_with_label("glisser");
  gtk_container_add(GTK_CONTAINER(fenetre), bouton);
  GtkTargetEntry cible{argv[1], 0, 0};
  gtk_drag_source_set(bouton, GDK_BUTTON1_MASK, &cible, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(bouton, "drag-data-get", G_CALLBACK(fournir), nullptr);
  g_signal_connect(bouton, "drag-begin", G_CALLBACK(debut), nullptr);
  g_signal_connect(bouton, "drag-failed", G_CALLBACK(echec), nullptr);
  g_signal_connect(bouton, "drag-end", G_CALLBACK(fin), nullptr);
  g_signal_connect(fenetre, "map-event", G_CALLBACK(montree), nullptr);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), entree_standard, nullptr);
  gtk_widget_show_all(fenetre);
  gtk_main();
  return 0;
}
