/*
 * Builds tar and zip files for tests, with zips that may contradict themselves on purpose. The tar
 * side hands its entries to libarchive, while the zip side appends little-endian fields to strings
 * through u16 and u32. pieces_zip fills two strings in one pass, because a directory record
 * repeats most of its local header and gives that header's position. ecrire_zip then joins both
 * strings with the record from fin_zip, whose size and offset are taken from the finished strings.
 */
#include "support/archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>
#include <zlib.h>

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
        // The size has to be set before the header is written: in a tar the header precedes the
        // data, and libarchive drops bytes beyond the declared size.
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
      case EntreeTar::Type::Peripherique:
        archive_entry_set_filetype(entree, AE_IFCHR);
        archive_entry_set_rdev(entree, makedev(1, 3));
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

// Table-driven CRC-32: the low byte of the running value, mixed with the input byte, picks the
// table entry for that step. On empty input the starting value and the final XOR cancel out,
// giving 0.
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

// The low byte goes first and bits above 16 are dropped: 0x0314 becomes the bytes 14 03, and 65536
// would be written as 0.
void u16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}

std::string deflate_brut(const std::string& donnees) {
  z_stream z{};
  // Negative window bits make zlib emit bare deflate data without its own header and checksum,
  // which is the form a zip entry holds.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The buffer must take the whole result, since the single Z_FINISH call below reports the end of
  // the stream only when nothing is left to write.
  std::string sortie(deflateBound(&z, donnees.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(donnees.data()));
  z.avail_in = static_cast<uInt>(donnees.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  sortie.resize(z.total_out);
  deflateEnd(&z);
  return sortie;
}

}  // namespace

PiecesZip pieces_zip(const std::vector<EntreeZip>& entrees, std::uint32_t decalage) {
  PiecesZip pieces;
  std::string& fichier = pieces.locaux;
  std::string& repertoire = pieces.repertoire;
  for (const auto& e : entrees) {
    // Taken before this entry is appended, so it points at the entry's own local header. With
    // `decalage` 0, a first entry named "a" holding "bc" fills 30 + 1 + 2 bytes, and the second
    // starts at 33.
    const std::uint32_t position = decalage + static_cast<std::uint32_t>(fichier.size());
    // Flipping one bit guarantees a mismatch. This flip reaches both headers, while the central
    // one below flips another bit, so with both flags set the directory still disagrees with the
    // local header.
    const std::uint32_t crc = crc32(e.contenu) ^ (e.crc_faux ? 1u : 0u);
    const std::string donnees = e.compresser ? deflate_brut(e.contenu) : e.contenu;
    const std::uint16_t methode = e.compresser ? 8 : e.methode;
    // Zero is a size that can be announced; only a negative value falls back to the real one.
    const auto taille = static_cast<std::uint32_t>(e.taille_annoncee >= 0 ? e.taille_annoncee : e.contenu.size());
    const auto taille_compressee = static_cast<std::uint32_t>(donnees.size());
    const std::string& nom_local = e.nom_local.empty() ? e.nom : e.nom_local;
    // Appending a literal stops at its first NUL, and these signatures hold none. Names are
    // appended as std::string, so a NUL inside them is kept.
    fichier += "PK\x03\x04";
    u16(fichier, 20);
    u16(fichier, e.drapeaux);
    u16(fichier, methode);
    u32(fichier, 0x00210000);  // time and date
    u32(fichier, crc);
    u32(fichier, taille_compressee);
    u32(fichier, taille);
    u16(fichier, static_cast<std::uint32_t>(nom_local.size()));
    u16(fichier, 0);
    fichier += nom_local;
    fichier += donnees;

    repertoire += "PK\x01\x02";
    u16(repertoire, 0x0314);  // made by Unix, version 2.0
    u16(repertoire, 20);
    u16(repertoire, e.drapeaux);
    u16(repertoire, methode);
    u32(repertoire, 0x00210000);
    u32(repertoire, crc ^ (e.crc_central_faux ? 2u : 0u));
    u32(repertoire, taille_compressee);
    u32(repertoire, taille);
    u16(repertoire, static_cast<std::uint32_t>(e.nom.size()));
    u16(repertoire, 0);
    u16(repertoire, 0);
    u16(repertoire, 0);
    u16(repertoire, 0);
    // The Unix mode sits in the upper half of the external attributes: 0100755 is 0x81ED, written
    // as 0x81ED0000.
    u32(repertoire, e.mode_unix << 16);
    u32(repertoire, position);
    repertoire += e.nom;
  }
  return pieces;
}

// The values are written as given, without being compared with any real directory, so a caller can
// announce a wrong count, size or offset.
std::string fin_zip(std::uint32_t nombre, std::uint32_t taille, std::uint32_t debut, const std::string& commentaire) {
  std::string fin = "PK\x05\x06";
  u16(fin, 0);
  u16(fin, 0);
  u16(fin, nombre);
  u16(fin, nombre);
  u32(fin, taille);
  u32(fin, debut);
  u16(fin, static_cast<std::uint32_t>(commentaire.size()));
  return fin + commentaire;
}

void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees,
                const std::string& commentaire) {
  const PiecesZip pieces = pieces_zip(entrees);
  ecrire(chemin,
         pieces.locaux + pieces.repertoire +
             fin_zip(static_cast<std::uint32_t>(entrees.size()), static_cast<std::uint32_t>(pieces.repertoire.size()),
                     static_cast<std::uint32_t>(pieces.locaux.size()), commentaire));
}

}  // namespace zelto::test
