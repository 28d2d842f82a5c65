#include "plateforme/gtk/presse_papiers.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "commun/unicode.hpp"
#include "plateforme/fil_principal.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

void sur_demande(GtkClipboard*, GtkSelectionData* donnees, guint, gpointer texte) noexcept {
  const auto* t = static_cast<const std::string*>(texte);
  gtk_selection_data_set_text(donnees, t->data(), static_cast<gint>(t->size()));
}

void sur_abandon(GtkClipboard*, gpointer texte) noexcept { delete static_cast<std::string*>(texte); }

std::expected<void, std::string> ecrire_ici(std::string texte) {
  // Targets such as UTF8_STRING promise UTF-8: anything else would reach the
  // reader as nothing at all.
  if (!utf8_valide(texte)) return std::unexpected(std::string("texte UTF-8 invalide"));
  GdkDisplay* affichage = gdk_display_get_default();
  if (affichage == nullptr) return std::unexpected(std::string("aucun affichage n’est ouvert"));
  GtkClipboard* presse_papiers = gtk_clipboard_get_for_display(affichage, GDK_SELECTION_CLIPBOARD);
  // gtk_clipboard_set_text would hide a refused ownership: same targets, by hand.
  const PossedeG<GtkTargetList, &gtk_target_list_unref> liste(gtk_target_list_new(nullptr, 0));
  gtk_target_list_add_text_targets(liste.get(), 0);
  gint nombre = 0;
  GtkTargetEntry* cibles = gtk_target_table_new_from_list(liste.get(), &nombre);
  auto copie = std::make_unique<std::string>(std::move(texte));
  const bool pris = gtk_clipboard_set_with_data(presse_papiers, cibles, static_cast<guint>(nombre), sur_demande,
                                                sur_abandon, copie.get());
  gtk_target_table_free(cibles, nombre);
  if (!pris) return std::unexpected(std::string("le presse-papiers n’a pas pu être pris"));
  copie.release();  // GTK owns it now and gives it back to sur_abandon
  // A clipboard manager, where one runs, keeps the text after the program ends.
  gtk_clipboard_set_can_store(presse_papiers, nullptr, 0);
  return {};
}

}  // namespace

std::expected<void, std::string> PressePapiers::ecrire(std::string texte) {
  auto resultat = attendre_fil_principal([texte = std::move(texte)]() mutable { return ecrire_ici(std::move(texte)); });
  if (!resultat) return std::unexpected(std::move(resultat.error()));
  return std::move(*resultat);
}

}  // namespace zelto
