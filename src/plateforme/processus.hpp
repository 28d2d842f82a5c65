#pragma once
// Child processes: no shell, an explicit environment, an empty standard input,
// both outputs captured whole, and an optional time limit.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

struct CommandeProcessus {
  std::filesystem::path programme;         // run as it is, never looked up in PATH
  std::vector<std::string> arguments;      // after the program's own name
  std::vector<std::string> environnement;  // "NAME=value", the child's whole environment
};

struct FinProcessus {
  std::string sortie;          // raw bytes of standard output
  std::string erreur;          // raw bytes of standard error
  bool signale = false;        // ended by a signal (the time limit's kill included)
  int code = 0;                // exit code, or the signal number
  bool delai_depasse = false;  // killed at the time limit; the outputs are partial

  bool succes() const { return !signale && code == 0; }
};

// The process's own environment, as "NAME=value" entries.
std::vector<std::string> environnement_courant();

// Runs the command to its end. The error is the system's description of why
// the child could not be started. With a limit, the child and its own
// descendants are killed once it has passed.
std::expected<FinProcessus, std::string> executer_processus(
    const CommandeProcessus& commande, std::optional<std::chrono::milliseconds> limite = std::nullopt);

}  // namespace zelto
