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
  enum class Type { Fichier, Dossier, Lien, LienDur };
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
  std::uint16_t methode = 0;  // stored; others are only announced
  std::uint16_t drapeaux = 0;
  bool crc_faux = false;
  std::uint32_t mode_unix = 0100755;  // external attributes, with "made by Unix"
};

// A link is an entry whose Unix mode says so (0120777), its target the content.
void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees,
                const std::string& commentaire = "");

}  // namespace zelto::test
