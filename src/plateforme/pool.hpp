#pragma once
// A pool of worker threads over GLib's GThreadPool. An exception that escapes
// a task is written as one diagnostic line.
#include <functional>

typedef struct _GThreadPool GThreadPool;

namespace zelto {

class PoolTaches {
 public:
  // max_threads < 0: as many threads as there are queued tasks.
  explicit PoolTaches(int max_threads);
  ~PoolTaches();  // waits for every queued task
  PoolTaches(const PoolTaches&) = delete;
  PoolTaches& operator=(const PoolTaches&) = delete;

  void executer(std::function<void()> tache);

 private:
  GThreadPool* pool_;
};

}  // namespace zelto
