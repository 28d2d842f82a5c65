#include "support/archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <stdexcept>

#include "support/outils.hpp"

namespace zelto::test {

void ecrire_tar_gz(const std::filesystem::path& chemin, const std::vector<EntreeTar>& entrees) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, chemin.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entrees) {
    archive_entry* entree = archive_entry_new();
    archive_entry_set_pathname(entree, e.chemin.c_str());
    archive_entry_set_perm(entree, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entree, 1700000000, 0);
    switch (e.type) {
      case EntreeTar::Type::Fichier:
        archive_entry_set_filetype(entree, AE_IFREG);
        archive_entry_set_size(entree, static_cast<la_int64_t>(e.contenu.size()));
        break;
      case EntreeTar::Type::Dossier: archive_entry_set_filetype(entree, AE_IFDIR); break;
      case EntreeTar::Type::Lien:
        archive_entry_set_filetype(entree, AE_IFLNK);
        archive_entry_set_symlink(entree, e.vers.c_str());
        break;
      case EntreeTar::Type::LienDur:
        archive_entry_set_filetype(entree, AE_IFREG);
        archive_entry_set_hardlink(entree, e.vers.c_str());
        break;
    }
    if (archive_write_header(a, entree) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.type == EntreeTar::Type::Fichier && !e.contenu.empty())
      archive_write_data(a, e.contenu.data(), e.contenu.size());
    archive_entry_free(entree);
  }
  archive_write_close(a);
  archive_write_free(a);
}

namespace {

std::uint32_t crc32(const std::string& donnees) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char o : donnees) c = table[(c ^ o) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void u16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}

}  // namespace

void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees,
                const std::string& commentaire) {
  std::string fichier, repertoire;
  for (const auto& e : entrees) {
    const std::uint32_t position = static_cast<std::uint32_t>(fichier.size());
    const std::uint32_t crc = crc32(e.contenu) ^ (e.crc_faux ? 1u : 0u);
    const auto taille = static_cast<std::uint32_t>(e.contenu.size());
    fichier += "PK\x03\x04";
    u16(fichier, 20);
    u16(fichier, e.drapeaux);
    u16(fichier, e.methode);
    u32(fichier, 0x00210000);  // time and date
    u32(fichier, crc);
    u32(fichier, taille);
    u32(fichier, taille);
    u16(fichier, static_cast<std::uint32_t>(e.nom.size()));
    u16(fichier, 0);
    fichier += e.nom;
    fichier += e.contenu;

    repertoire += "PK\x01\x02";
    u16(repertoire, 0x0314);  // made by Unix, version 2.0
    u16(repertoire, 20);
    u16(repertoire, e.drapeaux);
    u16(repertoire, e.methode);
    u32(repertoire, 0x00210000);
    u32(repertoire, crc);
    u32(repertoire, taille);
    u32(repertoire, taille);
    u16(repertoire, static_cast<std::uint32_t>(e.nom.size()));
    u16(repertoire, 0);
    u16(repertoire, 0);
    u16(repertoire, 0);
    u16(repertoire, 0);
    u32(repertoire, e.mode_unix << 16);
    u32(repertoire, position);
    repertoire += e.nom;
  }
  const auto debut = static_cast<std::uint32_t>(fichier.size());
  fichier += repertoire;
  fichier += "PK\x05\x06";
  u16(fichier, 0);
  u16(fichier, 0);
  u16(fichier, static_cast<std::uint32_t>(entrees.size()));
  u16(fichier, static_cast<std::uint32_t>(entrees.size()));
  u32(fichier, static_cast<std::uint32_t>(repertoire.size()));
  u32(fichier, debut);
  u16(fichier, static_cast<std::uint32_t>(commentaire.size()));
  fichier += commentaire;
  ecrire(chemin, fichier);
}

}  // namespace zelto::test
