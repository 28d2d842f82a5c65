#pragma once
// A lock that guards its data together with an unusable mark. When an exception
// leaves a critical section, the mark is set: the data may be half-changed, and
// every later holder learns it through `inutilisable()` and does what its
// caller's rules say (usually: nothing).
#include <exception>
#include <mutex>
#include <utility>

namespace zelto {

template <class T>
class Verrou {
 public:
  class Garde {
   public:
    explicit Garde(Verrou& v) : verrou_(&v), verrouillage_(v.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Garde(Garde&&) = delete;
    ~Garde() {
      if (std::uncaught_exceptions() > exceptions_) verrou_->inutilisable_ = true;
    }
    bool inutilisable() const { return verrou_->inutilisable_; }
    T& operator*() { return verrou_->donnees_; }
    T* operator->() { return &verrou_->donnees_; }

   private:
    Verrou* verrou_;
    std::unique_lock<std::mutex> verrouillage_;
    int exceptions_;
  };

  Verrou() = default;
  template <class... A>
  explicit Verrou(std::in_place_t, A&&... args) : donnees_(std::forward<A>(args)...) {}

  Garde verrouiller() { return Garde(*this); }
  // For tests and for code that failed while holding the lock without an exception.
  void marquer_inutilisable() {
    std::lock_guard verrouillage(mutex_);
    inutilisable_ = true;
  }

 private:
  std::mutex mutex_;
  bool inutilisable_ = false;
  T donnees_{};
};

}  // namespace zelto
