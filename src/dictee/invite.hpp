#pragma once
// The initial prompt that steers how the engine writes names and jargon.
#include <optional>
#include <string>
#include <vector>

#include "reglages/reglages.hpp"

namespace zelto {

// The terms of the substitution rules whose replacement looks like a proper
// term (short, at most three words, with a capital), in rule order, trimmed.
std::vector<std::string> entrees_vocabulaire(const std::vector<Substitution>& substitutions);

// The vocabulary then those terms, trimmed, without case-insensitive
// duplicates, joined with ", " within 600 characters; none when empty.
std::optional<std::string> construire_invite(const Reglages& reglages);

}  // namespace zelto
