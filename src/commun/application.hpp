#pragma once
// The application handle: everything the core needs from the desktop. The real
// one is GTK-backed; tests use a recording fake. Callable from any thread; tray
// and menu changes are carried out on the main thread while the caller waits.
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "commun/systeme.hpp"

namespace zelto {

enum class EtatIcone { Pret, Enregistrement, TranscriptionEnCours };

// Types text into the window that has the keyboard focus; "\n" is Enter.
class SimulateurClavier {
 public:
  virtual ~SimulateurClavier() = default;
  virtual std::expected<void, std::string> taper(std::string_view texte) = 0;
};

// Made by std::make_shared wherever a handler must keep it (the shortcut
// listener's handler holds it weakly through weak_from_this).
class Application : public std::enable_shared_from_this<Application> {
 public:
  virtual ~Application() = default;

  // Sends a named event with a JSON payload to every web view. Like `notifier`,
  // it only hands the work over and never waits for the main thread: problem
  // reports call both while holding locks that the main thread may take.
  virtual std::expected<void, std::string> emettre(std::string_view evenement, std::string charge_json) = 0;
  virtual std::expected<void, std::string> definir_etat_icone(EtatIcone etat) = 0;
  // Label of the tray menu item `dicter`.
  virtual std::expected<void, std::string> definir_libelle_dictee(std::string_view libelle) = 0;
  virtual void montrer_fenetre() = 0;
  virtual void quitter(int statut) = 0;
  virtual std::expected<void, std::string> ecrire_presse_papiers(std::string texte) = 0;
  virtual std::expected<void, std::string> notifier(std::string titre, std::string corps) = 0;
  // Long jobs (downloads, installation, verification, post-recording work).
  virtual void executer_bloquant(std::function<void()> tache) = 0;
  // The asynchronous commands of the page.
  virtual void executer_async(std::function<void()> tache) = 0;
  // A keyboard simulator with its default settings (the desktop's: XTest on
  // the display named by DISPLAY).
  virtual std::expected<std::unique_ptr<SimulateurClavier>, std::string> creer_simulateur_clavier() = 0;

  // Managed states: one instance per type, registered at assembly, alive as
  // long as the application. Registering a type again keeps the first one.
  template <class T, class... A>
  T& gerer(A&&... args) {
    std::lock_guard verrou(mutex_etats_);
    auto& place = etats_[std::type_index(typeid(T))];
    if (!place) place = std::make_shared<T>(std::forward<A>(args)...);
    return *std::static_pointer_cast<T>(place);
  }
  // The state of type T. One never registered is a fault of the assembly,
  // not a condition to recover from: the program ends here naming the type.
  // An exception would reach the commands' and the pools' catch-alls and
  // become one refusal among others while an empty service ran on.
  template <class T>
  T& etat() {
    std::lock_guard verrou(mutex_etats_);
    const auto place = etats_.find(std::type_index(typeid(T)));
    if (place == etats_.end()) etat_absent(typeid(T));
    return *std::static_pointer_cast<T>(place->second);
  }

 private:
  [[noreturn]] static void etat_absent(const std::type_info& type) noexcept {
    int statut = 0;
    char* nom = abi::__cxa_demangle(type.name(), nullptr, nullptr, &statut);
    ligne_diagnostic(std::string("zelto: état jamais enregistré : ") + (statut == 0 && nom ? nom : type.name()));
    std::free(nom);
    std::abort();
  }

  std::mutex mutex_etats_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> etats_;
};

using PoigneeApplication = std::shared_ptr<Application>;

// How a job on the blocking pool ended: its result, or the runtime's
// description of an end without one (the job threw, the pool refused it or
// dropped it).
template <class R>
using FinBloquante = std::expected<R, std::string>;

inline constexpr const char* TACHE_ABANDONNEE = "la tâche a été abandonnée";

// Runs `travail` on the blocking pool without holding the calling thread, and
// hands how it ended to `suite`, exactly once: on the pool's thread when the
// job ends, here when the pool refuses it, or wherever the runtime drops it.
template <class F, class S>
void enchainer_bloquant(Application& application, F travail, S suite) {
  using R = decltype(travail());
  struct Relais {
    F travail;
    S suite;
    std::atomic<bool> fini{false};
    Relais(F t, S s) : travail(std::move(t)), suite(std::move(s)) {}
    void finir(FinBloquante<R> fin) {
      if (!fini.exchange(true)) suite(std::move(fin));
    }
    ~Relais() {
      if (fini.load()) return;
      try {
        finir(std::unexpected(std::string(TACHE_ABANDONNEE)));
      } catch (...) {
        ligne_diagnostic("suite d’une tâche abandonnée : " + texte_exception());
      }
    }
  };
  auto relais = std::make_shared<Relais>(std::move(travail), std::move(suite));
  try {
    application.executer_bloquant([relais] {
      FinBloquante<R> fin;
      try {
        fin = relais->travail();
      } catch (...) {
        fin = std::unexpected(texte_exception());
      }
      relais->finir(std::move(fin));
    });
  } catch (...) {
    relais->finir(std::unexpected(texte_exception()));
  }
}

// Waits here for an operation that gives its end to a continuation exactly
// once: `lancer` receives that continuation.
template <class R, class L>
R attendre_suite(L lancer) {
  std::promise<R> promesse;
  auto futur = promesse.get_future();
  lancer([&promesse](R resultat) { promesse.set_value(std::move(resultat)); });
  return futur.get();
}

}  // namespace zelto
