#pragma once
// Page calls for the command tests: a channel that records every answer it
// delivers, and a way to send one call through the handler and wait for it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commun/appel.hpp"
#include "commun/application.hpp"

namespace zelto::test {

struct ReponseRecue {
  bool ok = false;
  std::string valeur;  // compact JSON, or the rejection text
  bool operator==(const ReponseRecue&) const = default;
};

inline void PrintTo(const ReponseRecue& reponse, std::ostream* flux) {
  *flux << (reponse.ok ? "ok " : "refus ") << reponse.valeur;
}

// Made with std::make_shared: its channels keep it alive.
class Reception : public std::enable_shared_from_this<Reception> {
 public:
  // A channel that delivers here.
  CanalReponse canal(std::string commande = {});
  // The first answer, waited for at most `delai`; nullopt when none came.
  std::optional<ReponseRecue> attendre(std::chrono::milliseconds delai = std::chrono::seconds(120));
  std::vector<ReponseRecue> reponses();

 private:
  std::mutex mutex_;
  std::condition_variable arrivee_;
  std::vector<ReponseRecue> reponses_;
};

struct AppelEnvoye {
  bool traite = false;
  std::size_t reponses_au_retour = 0;  // answers given before the handler returned
  std::shared_ptr<Reception> reception;
};

// Hands the call to gestionnaire_commandes, the shell's way. `texte` is the
// arguments' JSON text when the shell has it.
AppelEnvoye envoyer(Application& application, std::string commande, nlohmann::json arguments, std::string texte = {});

// Sends and waits for the answer (a failed wait fails the test).
ReponseRecue executer(Application& application, std::string commande,
                      nlohmann::json arguments = nlohmann::json::object());

}  // namespace zelto::test
