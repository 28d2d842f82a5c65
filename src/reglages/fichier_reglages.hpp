#pragma once
// The settings file reglages.json: strict readers, the pretty and compact
// forms, load and save.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "reglages/reglages.hpp"

namespace zelto {

// Reads the file (defaults on any failure) and normalises. Silent.
Reglages charger_reglages();

// Normalises, then writes the file whole; gives the saved record or a French error.
std::expected<Reglages, std::string> enregistrer_reglages(Reglages reglages);

}  // namespace zelto
