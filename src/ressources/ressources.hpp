#pragma once
// The page's files, compiled into the program at build time from the page
// build's output: one read-only table of brotli streams (22-bit window) looked
// up through a perfect hash, and the script hash sources that the content
// security policy of each HTML page needs. Nothing is read from disk.
//
// Table order: entries are sorted by key, byte by byte. The order follows from
// the file names alone, so it does not move when the hash function does.
//
// Lookups compare keys byte for byte: "/index.html" is a key, "index.html",
// "/INDEX.HTML" and "/index.html/" are not. No GUI library is needed here.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelto {

// A hash source as the policy writes it: "'sha256-" BASE64 "'".
struct SourceHachage {
  enum class Sorte { Script, Style };
  Sorte sorte;
  std::string_view texte;
};

struct EntreeRessource {
  std::string_view cle;                    // "/" then the path in the build output
  std::span<const unsigned char> donnees;  // one complete brotli stream
};

// What the build compiles in. Every member lives as long as the program.
struct TableRessources {
  std::span<const EntreeRessource> entrees;  // table order
  std::span<const std::size_t> tailles;      // size of each entry once decompressed
  std::span<const SourceHachage> sources_partagees;
  // By entry: the inline script sources of an HTML page, empty for any other file.
  std::span<const std::span<const SourceHachage>> sources_pages;
  // The entry's index: one hash of the key and one comparison, no allocation.
  std::optional<std::size_t> (*chercher)(std::string_view cle) noexcept;
};

class RessourcesInterface {
 public:
  constexpr explicit RessourcesInterface(const TableRessources& table) noexcept : table_(table) {}

  // A fresh buffer with the decompressed file at every call; nothing on a
  // miss or when the stored stream is not a valid brotli stream of the
  // file's size.
  std::optional<std::vector<unsigned char>> get(std::string_view cle) const;
  // The stored pairs, still compressed.
  std::span<const EntreeRessource> entrees() const noexcept { return table_.entrees; }
  // The shared sources (one per script file of the build), then the page's own.
  std::vector<SourceHachage> sources_hachage(std::string_view page) const;

 private:
  TableRessources table_;
};

// The table compiled into this program.
const RessourcesInterface& ressources_interface();

// Content type by the key's extension (letter case ignored); unknown
// extensions are "application/octet-stream". Plain media types: the page
// declares its character set, and scripts and style sheets follow it.
std::string_view type_contenu(std::string_view cle);

}  // namespace zelto
