#pragma once
// Archives made by the tests: gzip-compressed tar through libarchive's
// writer, and zip written byte by byte so that names, flags, methods and
// checksums can be anything.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelto::test {

struct EntreeTar {
  enum class Type { Fichier, Dossier, Lien, LienDur, Peripherique };
  std::string chemin;
  Type type = Type::Fichier;
  std::string contenu;
  int mode = 0644;
  std::string vers;  // link target
};

void ecrire_tar_gz(const std::filesystem::path& chemin, const std::vector<EntreeTar>& entrees);

struct EntreeZip {
  std::string nom;  // may hold a NUL
  std::string contenu;
  std::uint16_t methode = 0;  // stored, or deflate (8) with `compresser`; others are only announced
  std::uint16_t drapeaux = 0;
  bool crc_faux = false;
  std::uint32_t mode_unix = 0100755;  // external attributes, with "made by Unix"
  bool compresser = false;            // deflate the content (method 8)
  // Where the local header and the central record disagree: empty or false
  // when they agree.
  std::string nom_local;
  bool crc_central_faux = false;
  std::int64_t taille_annoncee = -1;  // the uncompressed size both headers give, when not the real one
};

// A link is an entry whose Unix mode says so (0120777), its target the content.
void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees,
                const std::string& commentaire = "");

// The parts of a zip, to assemble by hand: the local headers with their data
// (placed at `decalage` in the file), and the central directory that lists them.
struct PiecesZip {
  std::string locaux;
  std::string repertoire;
};
PiecesZip pieces_zip(const std::vector<EntreeZip>& entrees, std::uint32_t decalage = 0);
// The end record: `nombre` entries in `taille` bytes of directory at `debut`.
std::string fin_zip(std::uint32_t nombre, std::uint32_t taille, std::uint32_t debut,
                    const std::string& commentaire = "");

}  // namespace zelto::test
