/*
 * Carries tasks from other threads to GLib's default main context. Each posted task waits in an
 * ordered map under a growing key, and an idle source carries just that key; when the source
 * fires, the task is taken out and run. Stopping empties the map and runs the remainder on the
 * spot. One mutex guards the shared state, and it is released before a task runs.
 */
#include "plateforme/fil_principal.hpp"

#include <glib.h>

#include <vector>

#include "commun/systeme.hpp"

namespace zelto {

FilPrincipal& FilPrincipal::instance() {
  static FilPrincipal fil;
  return fil;
}

void FilPrincipal::adopter() {
  std::lock_guard verrou(mutex_);
  fil_ = std::this_thread::get_id();
  ferme_ = false;
}

bool FilPrincipal::est_courant() const {
  std::lock_guard verrou(mutex_);
  return fil_ == std::this_thread::get_id();
}

std::size_t FilPrincipal::en_attente() const {
  std::lock_guard verrou(mutex_);
  return file_.size();
}

void FilPrincipal::executer(Tache& tache) noexcept {
  try {
    tache();
  } catch (...) {
    ligne_exception("fil principal");
  }
}

void FilPrincipal::LibererSource::operator()(GSource* source) const noexcept { g_source_unref(source); }

bool FilPrincipal::poster(Tache tache) {
  std::lock_guard verrou(mutex_);
  if (ferme_) return false;
  const std::uint64_t cle = suivant_++;
  // An idle source rather than g_main_context_invoke, which runs the work on
  // the calling thread whenever the main context happens to be free. Idle
  // sources of one priority run in the order they were attached.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&FilPrincipal::sur_inactif),
                        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(cle)), nullptr);
  file_.emplace(cle, Entree{std::move(tache), std::unique_ptr<GSource, LibererSource>(source)});
  g_source_attach(source, nullptr);
  return true;
}

int FilPrincipal::sur_inactif(void* donnees) noexcept {
  auto& fil = instance();
  const auto cle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(donnees));
  Tache tache;
  {
    std::lock_guard verrou(fil.mutex_);
    const auto trouvee = fil.file_.find(cle);
    // The source holds a key rather than a pointer, so when arreter has already taken the entry
    // the lookup finds nothing and the task is not run twice.
    if (trouvee == fil.file_.end()) return G_SOURCE_REMOVE;
    tache = std::move(trouvee->second.tache);
    fil.file_.erase(trouvee);
  }
  // Runs outside the lock because a task may itself call poster, which takes the same
  // non-recursive mutex.
  executer(tache);
  return G_SOURCE_REMOVE;
}

void FilPrincipal::arreter() {
  std::map<std::uint64_t, Entree> restes;
  {
    std::lock_guard verrou(mutex_);
    ferme_ = true;
    restes.swap(file_);
  }
  // Ascending keys give the posting order. Destroying each source first keeps the loop from
  // dispatching it later.
  for (auto& [cle, entree] : restes) {
    g_source_destroy(entree.source.get());
    executer(entree.tache);
  }
}

}  // namespace zelto
