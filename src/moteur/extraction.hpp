#pragma once
// Unpacks the engine's release archive into its folder: only the entries under
// the row's prefix, without it, and nothing that could land outside the folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelto {

enum class GenreArchive { TarGz, Zip };

// The target folder must exist. What was written before a failure stays.
std::expected<void, std::string> extraire_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& cible, std::string_view prefixe,
                                                  GenreArchive genre);

}  // namespace zelto
