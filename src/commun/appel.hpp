#pragma once
// One call of the page through the command bridge: the command name, its
// arguments as the page sent them, and a reply channel that answers exactly
// once. The shell builds it on the main thread; an asynchronous command moves
// the whole call to a worker and answers from there.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelto {

class CanalReponse {
 public:
  // Receives the one answer: `ok` true with a compact JSON value that fulfils
  // the page's promise, or false with the rejection text. Called at most once,
  // from whatever thread answers; the shell carries it to the main thread.
  using Fonction = std::move_only_function<void(bool ok, std::string valeur)>;

  CanalReponse() = default;
  // `commande` names the call in the rejection of a channel dropped unanswered.
  explicit CanalReponse(Fonction repondre, std::string commande = {});
  CanalReponse(CanalReponse&&) noexcept;
  CanalReponse& operator=(CanalReponse&&) noexcept;
  CanalReponse(const CanalReponse&) = delete;
  CanalReponse& operator=(const CanalReponse&) = delete;
  // A channel dropped unanswered rejects the call rather than leave the page's
  // promise pending for ever.
  ~CanalReponse();

  void resoudre(std::string json_compact);
  void rejeter(std::string texte);
  bool repondu() const noexcept { return !repondre_; }
  // Names the call when the shell did not.
  void nommer(std::string commande);

 private:
  void repondre(bool ok, std::string valeur) noexcept;

  Fonction repondre_;
  std::string commande_;
};

// The rejection of a channel dropped unanswered.
std::string texte_sans_reponse(std::string_view commande);

struct Appel {
  std::string commande;
  // A JSON object as the page sent it, or any other value (refused by every
  // command that takes an argument).
  nlohmann::json arguments;
  // The same arguments as the JSON text the page sent, when the shell has it
  // (empty otherwise): a settings record read from it keeps the reader's line
  // and column and its check of repeated keys.
  std::string texte_arguments;
  CanalReponse reponse;
};

// The command handler that the shell calls, on the main thread, for every name
// outside its own services. False only for a name it does not know, with the
// reply channel untouched: the shell then refuses the call itself.
using GestionnaireCommandes = std::function<bool(Appel&)>;

}  // namespace zelto
