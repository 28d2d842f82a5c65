/*
 * Serves files held in a compiled-in table: a key is turned into an index by the table's own
 * lookup, and that index selects the entry's stream, decompressed size and page sources in
 * parallel arrays. One shared instance, built at first use, wraps the table. The content type
 * comes from the key's text alone, so it is also given for keys the table does not hold.
 */
#include "ressources/ressources.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace zelto {

// Defined by the build-time generated table.
const TableRessources& table_ressources_compilee() noexcept;

namespace {

struct LibererDecodeur {
  void operator()(BrotliDecoderState* etat) const noexcept { BrotliDecoderDestroyInstance(etat); }
};

// The whole input must be one stream that ends exactly at the expected size.
bool decompresser(std::span<const unsigned char> entree, std::span<unsigned char> sortie) {
  std::unique_ptr<BrotliDecoderState, LibererDecodeur> etat(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!etat) return false;
  // An empty span may have a null data(), so the pointers aim at this byte instead; with a count
  // of zero it is neither read nor written.
  unsigned char vide = 0;
  std::size_t reste_entree = entree.size();
  const std::uint8_t* suivant_entree = entree.empty() ? &vide : entree.data();
  std::size_t reste_sortie = sortie.size();
  std::uint8_t* suivant_sortie = sortie.empty() ? &vide : sortie.data();
  const auto resultat = BrotliDecoderDecompressStream(etat.get(), &reste_entree, &suivant_entree, &reste_sortie,
                                                      &suivant_sortie, nullptr);
  // Success alone means the stream ended: one giving 90 bytes where 100 are expected leaves
  // reste_sortie at 10 and is refused, as are bytes after its end.
  return resultat == BROTLI_DECODER_RESULT_SUCCESS && reste_entree == 0 && reste_sortie == 0;
}

}  // namespace

std::optional<std::vector<unsigned char>> RessourcesInterface::get(std::string_view cle) const {
  const auto indice = table_.chercher(cle);
  if (!indice) return std::nullopt;
  std::vector<unsigned char> octets(table_.tailles[*indice]);
  if (!decompresser(table_.entrees[*indice].donnees, octets)) return std::nullopt;
  return octets;
}

std::vector<SourceHachage> RessourcesInterface::sources_hachage(std::string_view page) const {
  // An unknown page still gets the shared sources.
  std::vector<SourceHachage> sources(table_.sources_partagees.begin(), table_.sources_partagees.end());
  if (const auto indice = table_.chercher(page)) {
    const auto propres = table_.sources_pages[*indice];
    sources.insert(sources.end(), propres.begin(), propres.end());
  }
  return sources;
}

const RessourcesInterface& ressources_interface() {
  static const RessourcesInterface ressources(table_ressources_compilee());
  return ressources;
}

std::string_view type_contenu(std::string_view cle) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TYPES{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
  }};
  // A dot before the last slash belongs to a folder: "/v1.2/LICENSE" has its dot at 3 and its
  // slash at 5, so it has no extension.
  const auto fin_dossier = cle.rfind('/');
  const auto point = cle.rfind('.');
  if (point == std::string_view::npos || (fin_dossier != std::string_view::npos && point < fin_dossier))
    return "application/octet-stream";
  const std::string_view extension = cle.substr(point + 1);
  const auto egal = [](std::string_view a, std::string_view b) {
    // Lowers the key's side alone, so names in TYPES must be lower case.
    return std::ranges::equal(a, b, [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y; });
  };
  for (const auto& [nom, type] : TYPES)
    if (egal(extension, nom)) return type;
  return "application/octet-stream";
}

}  // namespace zelto
