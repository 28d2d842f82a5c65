#pragma once
// Unpacks the engine's release archive into its folder: only the entries under
// the row's prefix, without it, and nothing that could land outside the folder.
// Links (tar or zip) are followed over what is on disk, chains included, and
// none may lead outside; no entry takes the folder's own place. A zip entry is
// read from its central-directory record alone, and what an archive may write
// is bounded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "modeles/catalogue.hpp"

namespace zelto {

// What one archive may write: far above any real engine, low enough that a
// crafted archive is refused long before the disk fills.
struct LimitesExtraction {
  std::uint64_t octets_max = 4ull << 30;  // all files together
  // Bytes written per compressed byte, looked at past `franchise` bytes: a
  // zip entry on its own, a tar over the stream read so far.
  std::uint64_t rapport_max = 200;
  std::uint64_t franchise = 16ull << 20;
};

// The row gives the prefix and the archive kind (never the file's name). The
// target folder must exist; it is the engine's fresh folder, so a failure
// empties it: no half-written engine stays behind.
std::expected<void, std::string> extraire_archive_moteur(const std::filesystem::path& archive,
                                                         const std::filesystem::path& cible, const FicheMoteur& fiche,
                                                         const LimitesExtraction& limites = {});

}  // namespace zelto
