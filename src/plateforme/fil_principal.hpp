#pragma once
// Work handed to the main thread: the thread that runs GLib's default main
// context (GTK's). One dispatcher per process serves the clipboard, the tray
// and the events of the web views alike, so their work runs in arrival order.
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

typedef struct _GSource GSource;

namespace zelto {

using Tache = std::move_only_function<void()>;

// The refusal given to work handed over once the main loop has ended.
inline constexpr const char* TEXTE_FIL_PRINCIPAL_ARRETE = "l’application se termine";

class FilPrincipal {
 public:
  static FilPrincipal& instance();

  // Makes the calling thread the main one and accepts work again. Called on
  // the thread that will run the default main context, before its loop.
  void adopter();
  bool est_courant() const;

  // Queues `tache` for the main loop, behind what is already queued, and
  // returns at once. An exception that escapes it becomes a diagnostic line.
  // False, with the task destroyed, once `arreter` has run.
  bool poster(Tache tache);

  // On the main thread, when its loop has ended: refuses new work, then runs
  // what is still queued, in order, so that nobody waits for it in vain.
  void arreter();

  // How many tasks wait for the main loop.
  std::size_t en_attente() const;

 private:
  FilPrincipal() = default;
  static int sur_inactif(void* cle) noexcept;
  static void executer(Tache& tache) noexcept;

  // Our reference to a queued source; the context holds its own while the
  // source is attached, and while it runs.
  struct LibererSource {
    void operator()(GSource* source) const noexcept;
  };
  struct Entree {
    Tache tache;
    std::unique_ptr<GSource, LibererSource> source;
  };
  mutable std::mutex mutex_;
  std::thread::id fil_;
  bool ferme_ = false;
  std::uint64_t suivant_ = 0;
  std::map<std::uint64_t, Entree> file_;
};

inline bool poster_fil_principal(Tache tache) { return FilPrincipal::instance().poster(std::move(tache)); }

// Runs `f` on the main thread and gives its result: at once on the main
// thread itself; from any other thread, queued while the caller waits. An
// exception thrown by `f` comes back from here. The error is a French text
// when the main loop has ended (or ends) before running it.
template <class F>
auto attendre_fil_principal(F f) -> std::expected<std::invoke_result_t<F&>, std::string> {
  using R = std::invoke_result_t<F&>;
  auto& fil = FilPrincipal::instance();
  if (fil.est_courant()) {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  }
  std::packaged_task<R()> tache(std::move(f));
  auto futur = tache.get_future();
  // The task travels inside the queued work: dropped unrun, it breaks the
  // promise instead of leaving this thread waiting.
  if (!fil.poster([tache = std::move(tache)]() mutable { tache(); }))
    return std::unexpected(std::string(TEXTE_FIL_PRINCIPAL_ARRETE));
  try {
    if constexpr (std::is_void_v<R>) {
      futur.get();
      return {};
    } else {
      return futur.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(std::string(TEXTE_FIL_PRINCIPAL_ARRETE));
  }
}

}  // namespace zelto
