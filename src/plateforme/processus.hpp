#pragma once
// Child processes: no shell, an explicit environment, an empty standard input,
// both outputs captured, an optional time limit and an optional cap on what
// is kept of each output.
#include <chrono>
#include <cstddef>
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
  bool tronque = false;        // killed once an output passed the cap; each holds at most the cap

  bool succes() const { return !signale && code == 0; }
};

// The process's own environment, as "NAME=value" entries.
std::vector<std::string> environnement_courant();

// Runs the command to its end. The error is the system's description of why
// the child could not be started. With a limit, the child runs under a keeper
// process of its own, and every process it starts (one that left its group
// or session too) is killed when it ends, when the limit has passed or when
// an output passes `plafond` bytes; the caller's thread waits meanwhile.
std::expected<FinProcessus, std::string> executer_processus(
    const CommandeProcessus& commande, std::optional<std::chrono::milliseconds> limite = std::nullopt,
    std::optional<std::size_t> plafond = std::nullopt);

}  // namespace zelto
