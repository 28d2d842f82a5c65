#include "plateforme/gtk/presse_papiers.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "commun/unicode.hpp"

namespace zelto {

namespace {

void fournir(GtkClipboard*, GtkSelectionData* donnees, guint, gpointer texte) {
  const auto* t = static_cast<const std::string*>(texte);
  gtk_selection_data_set_text(donnees, t->data(), static_cast<gint>(t->size()));
}

void liberer(GtkClipboard*, gpointer texte) { delete static_cast<std::string*>(texte); }

std::expected<void, std::string> ecrire_ici(std::string texte) {
  // Targets such as UTF8_STRING promise UTF-8: anything else would reach the
  // reader as nothing at all.
  if (!utf8_valide(texte)) return std::unexpected(std::string("texte UTF-8 invalide"));
  GdkDisplay* affichage = gdk_display_get_default();
  if (affichage == nullptr) return std::unexpected(std::string("aucun affichage n'est ouvert"));
  GtkClipboard* presse_papiers = gtk_clipboard_get_for_display(affichage, GDK_SELECTION_CLIPBOARD);
  // gtk_clipboard_set_text would hide a refused ownership: same targets, by hand.
  GtkTargetList* liste = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(liste, 0);
  gint nombre = 0;
  GtkTargetEntry* cibles = gtk_target_table_new_from_list(liste, &nombre);
  gtk_target_list_unref(liste);
  auto* copie = new std::string(std::move(texte));
  const bool pris = gtk_clipboard_set_with_data(presse_papiers, cibles, static_cast<guint>(nombre), fournir, liberer, copie);
  gtk_target_table_free(cibles, nombre);
  if (!pris) {
    delete copie;
    return std::unexpected(std::string("le presse-papiers n'a pas pu être pris"));
  }
  // A clipboard manager, where one runs, keeps the text after the program ends.
  gtk_clipboard_set_can_store(presse_papiers, nullptr, 0);
  return {};
}

struct Travail {
  std::string texte;
  std::expected<void, std::string> resultat;
  std::mutex mutex;
  std::condition_variable fin;
  bool fini = false;
};

gboolean executer(gpointer donnees) {
  auto& travail = **static_cast<std::shared_ptr<Travail>*>(donnees);
  auto resultat = ecrire_ici(std::move(travail.texte));
  std::lock_guard verrou(travail.mutex);
  travail.resultat = std::move(resultat);
  travail.fini = true;
  travail.fin.notify_all();
  return G_SOURCE_REMOVE;
}

void oublier(gpointer donnees) { delete static_cast<std::shared_ptr<Travail>*>(donnees); }

}  // namespace

PressePapiers::PressePapiers() : fil_principal_(std::this_thread::get_id()) {}

std::expected<void, std::string> PressePapiers::ecrire(std::string texte) {
  if (std::this_thread::get_id() == fil_principal_) return ecrire_ici(std::move(texte));
  auto travail = std::make_shared<Travail>();
  travail->texte = std::move(texte);
  // An idle source rather than g_main_context_invoke, which runs the work on
  // the calling thread whenever the main context happens to be free.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, executer, new std::shared_ptr<Travail>(travail), oublier);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  std::unique_lock verrou(travail->mutex);
  travail->fin.wait(verrou, [&] { return travail->fini; });
  return std::move(travail->resultat);
}

}  // namespace zelto
