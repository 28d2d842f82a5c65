/*
 * Checks the page files built into the program against the folder they were generated from, and
 * runs the generator on small pages made for the purpose. The expected values are computed here
 * from the files on disk: keys from relative paths, compressed bytes from a fresh brotli run,
 * script hashes from OpenSSL. Damaged streams, which the real table does not hold, go through a
 * hand-made table that supplies its own lookup function. The generator is run as a separate
 * process, and its output is searched as text.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "ressources/ressources.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// The page build that the program's table was generated from.
std::map<std::string, std::string> fichiers_page() {
  // Keys take the table's form: a slash, then the path relative to the build folder with forward
  // slashes, so assets/a.css becomes "/assets/a.css". Folders get no entry of their own.
  std::map<std::string, std::string> fichiers;
  for (const auto& element : fs::recursive_directory_iterator(ZELTO_PAGE_DIST))
    if (element.is_regular_file())
      fichiers["/" + fs::relative(element.path(), ZELTO_PAGE_DIST).generic_string()] = lire(element.path());
  return fichiers;
}

// The length comes from the iterators, so zero bytes inside a font or a compressed stream are
// kept.
std::string texte(std::span<const unsigned char> octets) { return {octets.begin(), octets.end()}; }

// Gives the hash in the quoted form of a Content-Security-Policy source: 'sha256-…', single quotes
// included.
std::string source_sha256(std::string_view contenu) {
  unsigned char empreinte[32];
  unsigned int taille = 0;
  EVP_Digest(contenu.data(), contenu.size(), empreinte, &taille, EVP_sha256(), nullptr);
  // 32 bytes make 11 groups of three, the last one padded, hence 44 characters; the 45th byte is
  // the terminating zero that EVP_EncodeBlock writes, left out of the result.
  unsigned char base64[45];
  EVP_EncodeBlock(base64, empreinte, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), 44) + "'";
}

std::string brotli(std::string_view contenu, int qualite, int fenetre, BrotliEncoderMode mode) {
  std::string sortie(BrotliEncoderMaxCompressedSize(contenu.size()) + 16, '\0');
  // Holds the capacity on entry and the real stream length on return, which is why the string is
  // cut to it afterwards.
  std::size_t taille = sortie.size();
  EXPECT_TRUE(BrotliEncoderCompress(qualite, fenetre, mode, contenu.size(),
                                    reinterpret_cast<const std::uint8_t*>(contenu.data()), &taille,
                                    reinterpret_cast<std::uint8_t*>(sortie.data())));
  sortie.resize(taille);
  return sortie;
}

// The window size that a brotli stream header announces (WBITS, RFC 7932 9.1).
int bits_fenetre(std::span<const unsigned char> flux) {
  // An empty stream is read as a zero byte and so gives 16, which still fails a check for 22.
  const unsigned octet = flux.empty() ? 0 : flux[0];
  if ((octet & 1) == 0) return 16;
  // The low bit is set here, and the next three bits give 18 to 24. For 0x0B, n is 5 and the
  // window is 22 bits.
  if (const unsigned n = (octet >> 1) & 7; n != 0) return 17 + static_cast<int>(n);
  // Reached when those three bits are zero: the next three then give 10 to 15, and the value 1,
  // which is no ordinary window size, is reported as -1.
  if (const unsigned m = (octet >> 4) & 7; m != 0) return m == 1 ? -1 : 8 + static_cast<int>(m);
  return 17;
}

TEST(Ressources, ChaqueFichierDeLaPageSeDecompresseEnSesOctets) {
  const auto fichiers = fichiers_page();
  const auto& ressources = ressources_interface();
  // With equal counts, finding each file below also means that the table has no additional key.
  ASSERT_EQ(ressources.entrees().size(), fichiers.size());
  // One page, one script, one style sheet, four fonts.
  EXPECT_EQ(fichiers.size(), 7u);
  EXPECT_EQ(std::ranges::count_if(fichiers, [](const auto& f) { return f.first.ends_with(".woff2"); }), 4);
  for (const auto& [cle, contenu] : fichiers) {
    SCOPED_TRACE(cle);
    const auto octets = ressources.get(cle);
    ASSERT_TRUE(octets.has_value());
    EXPECT_EQ(texte(*octets), contenu);
  }
}

TEST(Ressources, OrdreDeLaTableEtDonneesStockees) {
  const auto fichiers = fichiers_page();
  // This test looks at the stored bytes themselves, without going through get and its
  // decompression.
  const auto entrees = ressources_interface().entrees();
  // Table order: keys sorted byte by byte, each once; a std::map iterates the same way.
  auto fichier = fichiers.begin();
  for (const auto& entree : entrees) {
    // Must stop the test: the iterator is dereferenced just below, and a table longer than the
    // folder would run past the end.
    ASSERT_NE(fichier, fichiers.end());
    SCOPED_TRACE(std::string(entree.cle));
    EXPECT_EQ(entree.cle, fichier->first);
    // Stored as compressed: a complete stream with a 22-bit window, exactly
    // what the encoder gives the file at its highest quality.
    EXPECT_EQ(bits_fenetre(entree.donnees), 22);
    // The encoder's output depends on mode, quality and window, so all three must match the
    // generator's for the bytes to be equal.
    const auto mode = entree.cle.ends_with(".woff2") ? BROTLI_MODE_FONT : BROTLI_MODE_GENERIC;
    EXPECT_EQ(texte(entree.donnees), brotli(fichier->second, BROTLI_MAX_QUALITY, 22, mode));
    // Fonts are exempt because woff2 is already brotli-compressed inside. Other files must shrink
    // to less than half: 1000 bytes may take 499, not 500.
    if (!entree.cle.ends_with(".woff2")) {
      EXPECT_LT(entree.donnees.size() * 2, fichier->second.size());
    }
    ++fichier;
  }
  // Catches a table that stops early, which the loop alone would not notice.
  EXPECT_EQ(fichier, fichiers.end());
}

TEST(Ressources, ClesAbsentes) {
  const auto& ressources = ressources_interface();
  // Shows that the lookup works at all; otherwise a table that refused every key would pass.
  ASSERT_TRUE(ressources.get("/index.html").has_value());
  // The last key is given an explicit length because "/index.html" has 11 characters and the
  // twelfth is the zero byte under test; built from a plain literal, the view would stop before
  // it.
  const std::string_view absentes[] = {
      "index.html",       // no leading slash
      "/INDEX.HTML",      // letter case
      "/Index.html",      //
      "/index.html/",     // trailing slash
      "/index.htmx",      // same length, last byte differs
      "/index.html?x=1",  // the shell strips queries, the table does not
      "//index.html",     //
      "/absent.js",       // never built
      "/assets/",         //
      "/",                //
      "",                 //
      std::string_view("/index.html\0", 12),
  };
  for (const auto cle : absentes) {
    SCOPED_TRACE(std::string(cle));
    EXPECT_FALSE(ressources.get(cle).has_value());
  }
}

TEST(Ressources, SourcesDeHachageDesScripts) {
  const auto fichiers = fichiers_page();
  const auto& ressources = ressources_interface();
  // Hashes are taken from the decompressed script, the bytes a browser would hash, not from the
  // stored stream.
  std::vector<std::string> attendues;
  for (const auto& [cle, contenu] : fichiers)
    if (cle.ends_with(".js")) attendues.push_back(source_sha256(texte(*ressources.get(cle))));
  ASSERT_EQ(attendues.size(), 1u);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  EXPECT_EQ(attendues[0].size(), 53u);

  // Collects the source texts for one key and checks on the way that each is of the script kind.
  const auto textes = [&](std::string_view page) {
    std::vector<std::string> resultat;
    for (const auto& source : ressources.sources_hachage(page)) {
      EXPECT_EQ(source.sorte, SourceHachage::Sorte::Script);
      resultat.emplace_back(source.texte);
    }
    return resultat;
  };
  // The page has no inline script: the shared source alone, as for any other key.
  EXPECT_EQ(textes("/index.html"), attendues);
  for (const auto& [cle, contenu] : fichiers) {
    if (cle.ends_with(".js")) {
      EXPECT_EQ(textes(cle), attendues);
    }
  }
  // A key that is not in the table still gets the shared sources, not an empty list.
  EXPECT_EQ(textes("/absente.html"), attendues);
}

// A table of the test's own, to reach the streams that the build never makes.
struct TableEssai {
  // cles, flux and tailles run in parallel: position i describes one resource in each, and
  // chercher returns that position.
  std::vector<std::string> cles;
  std::vector<std::string> flux;
  // Views into cles and flux. Adding a resource can move those strings, so every ajouter call
  // belongs before interface().
  std::vector<EntreeRessource> entrees;
  std::vector<std::size_t> tailles;
  std::vector<std::span<const SourceHachage>> pages;

  // chercher is static and receives just the key, so it finds its table through this pointer. It
  // must be set before any lookup, and one table at a time can be in use.
  static inline const TableEssai* courante = nullptr;
  static std::optional<std::size_t> chercher(std::string_view cle) noexcept {
    for (std::size_t i = 0; i < courante->cles.size(); ++i)
      if (courante->cles[i] == cle) return i;
    return std::nullopt;
  }

  // taille is the decompressed size announced for the stream. It is not checked here, so that a
  // test can announce a wrong one.
  void ajouter(std::string cle, std::string donnees, std::size_t taille) {
    cles.push_back(std::move(cle));
    flux.push_back(std::move(donnees));
    tailles.push_back(taille);
  }
  // Rebuilds the views and makes this table the current one. The object must outlive the lookups
  // made through the result, since chercher reads it through courante.
  RessourcesInterface interface() {
    entrees.clear();
    for (std::size_t i = 0; i < cles.size(); ++i)
      entrees.push_back({cles[i], {reinterpret_cast<const unsigned char*>(flux[i].data()), flux[i].size()}});
    // One empty list of sources per key, to keep the positions aligned.
    pages.assign(cles.size(), {});
    courante = this;
    return RessourcesInterface(TableRessources{entrees, tailles, {}, pages, &TableEssai::chercher});
  }
};

TEST(Ressources, FluxInvalidesNeDonnentRien) {
  const std::string contenu(5000, 'z');
  // Decompresses to 5003 bytes: 5000 times 'z', then "fin". The cases below vary either this
  // stream or its announced size.
  const std::string bon = brotli(contenu + "fin", 5, 22, BROTLI_MODE_TEXT);
  TableEssai table;
  table.ajouter("/bon", bon, contenu.size() + 3);
  // A valid stream of no content, to be told apart from "/rien", which has no stream at all: the
  // first gives an empty result, the second none.
  table.ajouter("/vide", brotli("", 5, 22, BROTLI_MODE_GENERIC), 0);
  table.ajouter("/tronque", bon.substr(0, bon.size() - 2), contenu.size() + 3);
  table.ajouter("/suivi", bon + '\x00', contenu.size() + 3);
  // Announces 5000 bytes for a stream that yields 5003; the next case announces 5004. Both
  // directions must be refused, not cut or padded.
  table.ajouter("/plus-long-que-prevu", bon, contenu.size());
  table.ajouter("/plus-court-que-prevu", bon, contenu.size() + 4);
  table.ajouter("/pas-du-brotli", "<!doctype html><title>x</title>", 31);
  table.ajouter("/rien", "", 0);
  const auto ressources = table.interface();

  ASSERT_TRUE(ressources.get("/bon").has_value());
  EXPECT_EQ(texte(*ressources.get("/bon")), contenu + "fin");
  ASSERT_TRUE(ressources.get("/vide").has_value());
  EXPECT_TRUE(ressources.get("/vide")->empty());
  for (const auto cle :
       {"/tronque", "/suivi", "/plus-long-que-prevu", "/plus-court-que-prevu", "/pas-du-brotli", "/rien"}) {
    SCOPED_TRACE(cle);
    EXPECT_FALSE(ressources.get(cle).has_value());
  }
}

TEST(Ressources, TypesDeContenu) {
  // Beyond the plain types, these cases fix that letter case is ignored, that a dot in a folder
  // name does not count, and that an unknown or absent extension falls back to a generic type.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BPOwKk_j.js", "text/javascript"},
      {"/assets/index-Vx0e8wD5.css", "text/css"},
      {"/assets/Fraunces-Variable-DihXLNYH.woff2", "font/woff2"},
      {"/icone.svg", "image/svg+xml"},
      {"/icone.PNG", "image/png"},
      {"/donnees.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/sans-extension", "application/octet-stream"},
      {"/dossier.js/fichier", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [cle, type] : cas) EXPECT_EQ(type_contenu(cle), type) << cle;
}

// The build's own page has no inline script; the generator must still hash
// those of a page that has some, and only those.
TEST(GenerateurRessources, ScriptsEnLigneParPage) {
  DossierTemporaire dossier;
  fs::create_directories(dossier / "page/sous");
  // Two inline scripts count: the upper-case tag, and the one whose quoted attribute holds a '>'
  // that must not end the tag. The script with a src, the commented one and the <scripts> element
  // must add nothing.
  ecrire(dossier / "page/index.html",
         "<!doctype html><html><head>"
         "<script type=\"module\" crossorigin src=\"/a.js\"></script>"
         "<SCRIPT>console.log(\"un\")</SCRIPT>"
         "<!-- <script>jamais()</script> -->"
         "<script data-x='>' >deux()</script>"
         "<scripts>pas un script</scripts>"
         "</head></html>");
  ecrire(dossier / "page/sous/autre.html", "<p>rien</p>");
  ecrire(dossier / "page/a.js", "export const a = 1;\n");
  ecrire(dossier / "page/sous/b.js", "export const b = 2;\n");
  const auto sortie = dossier / "table.gperf";
  const auto fin = executer({ZELTO_GENERER_RESSOURCES, (dossier / "page").string(), sortie.string()});
  ASSERT_EQ(fin.statut, 0) << fin.erreur;
  const std::string gperf = lire(sortie);

  // Order: "/a.js", "/index.html", "/sous/autre.html", "/sous/b.js".
  for (const auto* cle : {"\"/a.js\", 0\n", "\"/index.html\", 1\n", "\"/sous/autre.html\", 2\n", "\"/sous/b.js\", 3\n"})
    EXPECT_NE(gperf.find(cle), std::string::npos) << cle;
  // Cuts one array out of the generated text, from its name up to the closing brace. An array that
  // was not generated gives an empty string, which the PAGE_2 check relies on.
  const auto bloc = [&](std::string_view nom) {
    const auto debut = gperf.find(std::string(nom) + "[] = {");
    return debut == std::string::npos ? std::string() : gperf.substr(debut, gperf.find("};", debut) - debut);
  };
  const std::string partagees = bloc("PARTAGEES");
  EXPECT_NE(partagees.find(source_sha256("export const a = 1;\n")), std::string::npos);
  EXPECT_NE(partagees.find(source_sha256("export const b = 2;\n")), std::string::npos);
  // The number is the page's position in key order: "/index.html" comes second, so its array is
  // PAGE_1.
  const std::string page = bloc("PAGE_1");
  EXPECT_NE(page.find(source_sha256("console.log(\"un\")")), std::string::npos);
  EXPECT_NE(page.find(source_sha256("deux()")), std::string::npos);
  EXPECT_EQ(page.find(source_sha256("jamais()")), std::string::npos);
  // The hash of empty content would appear if the script with a src were taken for an inline one.
  EXPECT_EQ(page.find(source_sha256("")), std::string::npos);
  EXPECT_EQ(std::ranges::count(page, '\n'), 3);  // the opening line and two sources
  EXPECT_EQ(bloc("PAGE_2"), "");
  EXPECT_NE(gperf.find("SOURCES_PAGES[] = {{}, PAGE_1, {}, {}, };"), std::string::npos);
}

TEST(GenerateurRessources, DossierVideOuAbsentRefuse) {
  DossierTemporaire dossier;
  fs::create_directories(dossier / "vide");
  // Both must end with a non-zero status and leave no output file behind.
  for (const auto* nom : {"vide", "absent"}) {
    const auto fin = executer({ZELTO_GENERER_RESSOURCES, (dossier / nom).string(), (dossier / "t.gperf").string()});
    EXPECT_NE(fin.statut, 0) << nom;
    EXPECT_FALSE(fs::exists(dossier / "t.gperf"));
  }
}

}  // namespace
}  // namespace zelto::test
