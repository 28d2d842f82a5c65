#include "plateforme/pool.hpp"

#include <glib.h>

#include <stdexcept>

#include "commun/systeme.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

void sur_tache(gpointer donnees, gpointer) noexcept {
  std::unique_ptr<std::function<void()>> tache(static_cast<std::function<void()>*>(donnees));
  try {
    (*tache)();
  } catch (...) {
    // A job with a waiter tells it through its own promise; this line is for
    // the jobs that have none.
    ligne_exception("tâche de fond");
  }
}

}  // namespace

PoolTaches::PoolTaches(int max_threads) {
  ErreurG erreur;
  pool_ = g_thread_pool_new(sur_tache, nullptr, max_threads, FALSE, erreur);
  if (pool_ == nullptr) throw std::runtime_error(erreur.message("g_thread_pool_new"));
}

PoolTaches::~PoolTaches() { g_thread_pool_free(pool_, FALSE, TRUE); }

void PoolTaches::executer(std::function<void()> tache) {
  auto copie = std::make_unique<std::function<void()>>(std::move(tache));
  ErreurG erreur;
  // GLib queues the task even when it cannot start a thread for it: the queue
  // owns it from here, and an idle thread may still take it.
  const bool demarre = g_thread_pool_push(pool_, copie.release(), erreur);
  if (!demarre) throw std::runtime_error(erreur.message("g_thread_pool_push"));
}

}  // namespace zelto
