#include "commun/pool.hpp"

#include <glib.h>

#include <cstdio>
#include <stdexcept>

namespace zelto {

namespace {

void executer_tache(gpointer donnees, gpointer) {
  auto* tache = static_cast<std::function<void()>*>(donnees);
  try {
    (*tache)();
  } catch (...) {
    // A job that throws ends without a result; whoever waits on it learns so
    // through its own promise. Nothing may unwind into GLib.
  }
  delete tache;
}

}  // namespace

PoolTaches::PoolTaches(int max_threads) {
  GError* erreur = nullptr;
  pool_ = g_thread_pool_new(executer_tache, nullptr, max_threads, FALSE, &erreur);
  if (pool_ == nullptr) {
    std::string message = erreur ? erreur->message : "g_thread_pool_new";
    g_clear_error(&erreur);
    throw std::runtime_error(message);
  }
}

PoolTaches::~PoolTaches() { g_thread_pool_free(pool_, FALSE, TRUE); }

void PoolTaches::executer(std::function<void()> tache) {
  auto* copie = new std::function<void()>(std::move(tache));
  GError* erreur = nullptr;
  if (!g_thread_pool_push(pool_, copie, &erreur)) {
    std::string message = erreur ? erreur->message : "g_thread_pool_push";
    g_clear_error(&erreur);
    delete copie;
    throw std::runtime_error(message);
  }
}

}  // namespace zelto
