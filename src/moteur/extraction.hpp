#pragma once
// Unpacks the engine's release archive into its folder: only the entries under
// the row's prefix, without it, and nothing that could land outside the folder.
// Links (tar or zip) are followed over what is on disk, chains included, and
// none may lead outside; no entry takes the folder's own place.
#include <expected>
#include <filesystem>
#include <string>

#include "modeles/catalogue.hpp"

namespace zelto {

// The row gives the prefix and the archive kind (never the file's name). The
// target folder must exist; what was written before a failure stays there.
std::expected<void, std::string> extraire_archive_moteur(const std::filesystem::path& archive,
                                                         const std::filesystem::path& cible, const FicheMoteur& fiche);

}  // namespace zelto
