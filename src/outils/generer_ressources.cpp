// Build-time tool: turns the page build's output folder into the gperf input
// of the program's asset table (ressources/ressources.hpp).
//
//   generer_ressources DOSSIER SORTIE.gperf
//
// Every regular file under DOSSIER becomes one entry, keyed "/" + its path,
// stored as a brotli stream with a 22-bit window. Each script file (".js")
// adds its SHA-256 hash source to the shared list; each HTML file gets the
// hash sources of its inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Fichier {
  std::string cle;
  std::string contenu;
  std::string compresse;
  std::vector<std::string> sources_page;  // HTML only
};

std::string lire(const fs::path& chemin) {
  std::ifstream flux(chemin, std::ios::binary);
  std::string contenu{std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
  if (!flux.good() && !flux.eof()) throw std::runtime_error("lecture impossible : " + chemin.string());
  return contenu;
}

bool termine_par(std::string_view texte, std::string_view fin) {
  return texte.size() >= fin.size() && texte.substr(texte.size() - fin.size()) == fin;
}

std::string compresser(std::string_view contenu, bool police) {
  std::string sortie(BrotliEncoderMaxCompressedSize(contenu.size()) + 16, '\0');
  std::size_t taille = sortie.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, police ? BROTLI_MODE_FONT : BROTLI_MODE_GENERIC, contenu.size(),
                             reinterpret_cast<const std::uint8_t*>(contenu.data()), &taille,
                             reinterpret_cast<std::uint8_t*>(sortie.data())))
    throw std::runtime_error("compression brotli impossible");
  sortie.resize(taille);
  return sortie;
}

// "'sha256-" + Base64 of the SHA-256 digest + "'", as a policy writes it.
std::string source_hachage(std::string_view contenu) {
  unsigned char empreinte[EVP_MAX_MD_SIZE];
  unsigned int taille = 0;
  if (!EVP_Digest(contenu.data(), contenu.size(), empreinte, &taille, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 impossible");
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int longueur = EVP_EncodeBlock(base64, empreinte, static_cast<int>(taille));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(longueur)) + "'";
}

char minuscule(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::size_t chercher_sans_casse(std::string_view texte, std::string_view motif, std::size_t debut) {
  const auto it = std::search(texte.begin() + static_cast<std::ptrdiff_t>(std::min(debut, texte.size())), texte.end(),
                              motif.begin(), motif.end(), [](char a, char b) { return minuscule(a) == minuscule(b); });
  return it == texte.end() ? std::string_view::npos : static_cast<std::size_t>(it - texte.begin());
}

bool est_espace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The texts of the <script> elements without a src attribute, as the HTML
// parser hands them to the policy check (script text is raw: no entities).
// Comments are skipped, since a script inside one never runs.
std::vector<std::string_view> scripts_en_ligne(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t position = 0;
  while (position < html.size()) {
    const auto ouverture = html.find('<', position);
    if (ouverture == std::string_view::npos) break;
    if (html.substr(ouverture, 4) == "<!--") {
      const auto fin = html.find("-->", ouverture + 4);
      if (fin == std::string_view::npos) break;
      position = fin + 3;
      continue;
    }
    const std::size_t apres_nom = ouverture + 7;
    if (chercher_sans_casse(html.substr(ouverture, 7), "<script", 0) != 0 || apres_nom >= html.size() ||
        !(est_espace(html[apres_nom]) || html[apres_nom] == '>' || html[apres_nom] == '/')) {
      position = ouverture + 1;
      continue;
    }
    // Attributes up to the closing '>', quotes respected.
    bool a_src = false;
    std::size_t i = apres_nom;
    while (i < html.size() && html[i] != '>') {
      if (est_espace(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t debut_nom = i;
      while (i < html.size() && !est_espace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      std::string nom(html.substr(debut_nom, i - debut_nom));
      std::ranges::transform(nom, nom.begin(), minuscule);
      if (nom == "src") a_src = true;
      while (i < html.size() && est_espace(html[i])) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && est_espace(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const auto fin = html.find(html[i], i + 1);
          i = fin == std::string_view::npos ? html.size() : fin + 1;
        } else {
          while (i < html.size() && !est_espace(html[i]) && html[i] != '>') ++i;
        }
      }
    }
    if (i >= html.size()) break;
    const std::size_t debut_texte = i + 1;
    const auto fermeture = chercher_sans_casse(html, "</script", debut_texte);
    const std::size_t fin_texte = fermeture == std::string_view::npos ? html.size() : fermeture;
    if (!a_src) scripts.push_back(html.substr(debut_texte, fin_texte - debut_texte));
    position = fin_texte;
  }
  return scripts;
}

// A C string literal body, also valid as a quoted gperf keyword.
std::string litteral(std::string_view texte) {
  std::string sortie;
  for (const unsigned char c : texte) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      sortie += static_cast<char>(c);
    } else {
      char echappe[5];
      std::snprintf(echappe, sizeof echappe, "\\%03o", c);
      sortie += echappe;
    }
  }
  return sortie;
}

std::vector<Fichier> lister(const fs::path& dossier) {
  std::vector<Fichier> fichiers;
  for (const auto& element : fs::recursive_directory_iterator(dossier)) {
    if (!element.is_regular_file()) continue;
    Fichier fichier;
    fichier.cle = "/" + fs::relative(element.path(), dossier).generic_string();
    fichier.contenu = lire(element.path());
    fichier.compresse =
        compresser(fichier.contenu, termine_par(fichier.cle, ".woff2") || termine_par(fichier.cle, ".woff"));
    if (termine_par(fichier.cle, ".html") || termine_par(fichier.cle, ".htm"))
      for (const auto script : scripts_en_ligne(fichier.contenu))
        fichier.sources_page.push_back(source_hachage(script));
    fichiers.push_back(std::move(fichier));
  }
  std::ranges::sort(fichiers, {}, &Fichier::cle);
  return fichiers;
}

void ecrire_octets(std::ostream& sortie, std::string_view octets) {
  for (std::size_t i = 0; i < octets.size(); ++i) {
    sortie << static_cast<unsigned>(static_cast<unsigned char>(octets[i])) << ',';
    if (i % 24 == 23) sortie << '\n';
  }
}

std::string gperf(const std::vector<Fichier>& fichiers) {
  std::ostringstream s;
  s << "%{\n"
       "// Generated at build time from the page build by generer_ressources.\n"
       "#include <cstring>\n\n"
       "#include \"ressources/ressources.hpp\"\n\n"
       "namespace zelto {\n"
       "namespace {\n\n";
  for (std::size_t i = 0; i < fichiers.size(); ++i) {
    s << "// " << litteral(fichiers[i].cle) << ": " << fichiers[i].contenu.size() << " -> "
      << fichiers[i].compresse.size() << " bytes\n"
      << "const unsigned char donnees_" << i << "[] = {\n";
    ecrire_octets(s, fichiers[i].compresse);
    s << "};\n\n";
  }
  s << "const EntreeRessource ENTREES[] = {\n";
  for (std::size_t i = 0; i < fichiers.size(); ++i)
    s << "    {std::string_view(\"" << litteral(fichiers[i].cle) << "\", " << fichiers[i].cle.size() << "), donnees_"
      << i << "},\n";
  s << "};\n\nconst std::size_t TAILLES[] = {";
  for (const auto& fichier : fichiers) s << fichier.contenu.size() << ", ";
  s << "};\n\n";

  std::vector<std::string> partagees;
  for (const auto& fichier : fichiers)
    if (termine_par(fichier.cle, ".js")) partagees.push_back(source_hachage(fichier.contenu));
  const auto liste = [&](std::string_view nom, const std::vector<std::string>& sources) {
    s << "const SourceHachage " << nom << "[] = {\n";
    for (const auto& source : sources) s << "    {SourceHachage::Sorte::Script, \"" << source << "\"},\n";
    s << "};\n";
  };
  if (!partagees.empty()) liste("PARTAGEES", partagees);
  for (std::size_t i = 0; i < fichiers.size(); ++i)
    if (!fichiers[i].sources_page.empty()) liste("PAGE_" + std::to_string(i), fichiers[i].sources_page);
  s << "const std::span<const SourceHachage> SOURCES_PAGES[] = {";
  for (std::size_t i = 0; i < fichiers.size(); ++i)
    s << (fichiers[i].sources_page.empty() ? std::string("{}") : "PAGE_" + std::to_string(i)) << ", ";
  s << "};\n\n"
       "%}\n"
       "struct CleRessource { const char* cle; std::size_t indice; };\n"
       "%language=C++\n"
       "%define class-name TableCles\n"
       "%define lookup-function-name chercher_cle\n"
       "%define slot-name cle\n"
       "%struct-type\n"
       "%readonly-tables\n"
       "%compare-lengths\n"
       "%global-table\n"
       "%%\n";
  for (std::size_t i = 0; i < fichiers.size(); ++i) s << '"' << litteral(fichiers[i].cle) << "\", " << i << '\n';
  s << "%%\n\n"
       "std::optional<std::size_t> chercher(std::string_view cle) noexcept {\n"
       "  const CleRessource* trouvee = TableCles::chercher_cle(cle.data(), cle.size());\n"
       "  if (trouvee == nullptr) return std::nullopt;\n"
       "  return trouvee->indice;\n"
       "}\n\n"
       "constexpr TableRessources TABLE{ENTREES, TAILLES, "
    << (partagees.empty() ? "{}" : "PARTAGEES")
    << ", SOURCES_PAGES, &chercher};\n\n"
       "}  // namespace\n\n"
       "const TableRessources& table_ressources_compilee() noexcept { return TABLE; }\n\n"
       "}  // namespace zelto\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generer_ressources DOSSIER SORTIE.gperf\n";
    return 2;
  }
  try {
    const auto fichiers = lister(argv[1]);
    if (fichiers.empty()) throw std::runtime_error(std::string("aucun fichier dans ") + argv[1]);
    const std::string texte = gperf(fichiers);
    // Unchanged output keeps its date, so an unchanged page compiles nothing.
    const fs::path sortie = argv[2];
    if (fs::exists(sortie) && lire(sortie) == texte) return 0;
    std::ofstream flux(sortie, std::ios::binary | std::ios::trunc);
    flux << texte;
    if (!flux.flush()) throw std::runtime_error("ecriture impossible : " + sortie.string());
  } catch (const std::exception& e) {
    std::cerr << "generer_ressources: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
