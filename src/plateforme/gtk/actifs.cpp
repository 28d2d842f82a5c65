/*
 * Answers a request path with an asset's bytes, content type and security policy. For HTML pages
 * the policy is split into directives, the page's script and style hashes are appended to the
 * matching ones, and the text is joined again; other answers carry the policy unchanged. It keeps
 * no state of its own, so an answer depends on the arguments alone.
 */
#include "plateforme/gtk/actifs.hpp"

#include <algorithm>
#include <optional>

namespace zelto {

namespace {

std::string_view rogner(std::string_view texte) {
  const auto debut = texte.find_first_not_of(" \t\n\r\f");
  if (debut == std::string_view::npos) return {};
  const auto fin = texte.find_last_not_of(" \t\n\r\f");
  return texte.substr(debut, fin - debut + 1);
}

struct Directive {
  std::string nom;
  std::string sources;  // the rest of the directive, as written
};

// Splits on semicolons and drops empty pieces: "default-src 'self'; ; img-src data:" gives two
// directives, the first with the name default-src and the sources 'self'.
std::vector<Directive> directives(std::string_view politique) {
  std::vector<Directive> liste;
  while (!politique.empty()) {
    const auto fin = politique.find(';');
    const auto morceau = rogner(politique.substr(0, fin));
    // The last piece has no semicolon, and npos + 1 would wrap to 0 and take the same text again
    // without end.
    politique = fin == std::string_view::npos ? std::string_view{} : politique.substr(fin + 1);
    if (morceau.empty()) continue;
    const auto espace = morceau.find_first_of(" \t");
    Directive d{std::string(morceau.substr(0, espace)), {}};
    if (espace != std::string_view::npos) d.sources = std::string(rogner(morceau.substr(espace)));
    liste.push_back(std::move(d));
  }
  return liste;
}

bool contient_source(std::string_view sources, std::string_view source) {
  while (!sources.empty()) {
    const auto fin = sources.find(' ');
    // Compares whole words, so a longer source that merely contains the text does not match.
    if (sources.substr(0, fin) == source) return true;
    if (fin == std::string_view::npos) break;
    sources.remove_prefix(fin + 1);
  }
  return false;
}

}  // namespace

std::string politique_avec_hachages(std::string_view politique, std::span<const HachageCsp> hachages) {
  if (hachages.empty()) return std::string(politique);
  auto liste = directives(politique);
  const auto trouver = [&](std::string_view nom) {
    return std::find_if(liste.begin(), liste.end(), [&](const Directive& d) { return d.nom == nom; });
  };
  bool change = false;
  for (const auto sorte : {HachageCsp::Sorte::Script, HachageCsp::Sorte::Style}) {
    const std::string_view nom = sorte == HachageCsp::Sorte::Script ? "script-src" : "style-src";
    std::string ajout;
    for (const auto& h : hachages)
      if (h.sorte == sorte) ajout += " " + h.texte;
    if (ajout.empty()) continue;
    auto directive = trouver(nom);
    if (directive == liste.end()) {
      const auto defaut = trouver("default-src");
      if (defaut == liste.end()) continue;
      // With "default-src 'self'" and one script hash H, this adds script-src 'self', and the
      // result is "default-src 'self'; script-src 'self' H". The push may move the vector's
      // storage, so the iterator is taken afresh and defaut must not be used afterwards.
      liste.push_back({std::string(nom), defaut->sources});
      directive = std::prev(liste.end());
    }
    if (sorte == HachageCsp::Sorte::Style && contient_source(directive->sources, "'unsafe-inline'")) continue;
    // The added text starts with a space, which is cut when there is no source before it.
    directive->sources += directive->sources.empty() ? ajout.substr(1) : ajout;
    change = true;
  }
  // With nothing added, the caller's text goes back as written, rather than rebuilt with
  // normalised spacing.
  if (!change) return std::string(politique);
  std::string texte;
  for (const auto& d : liste) {
    if (!texte.empty()) texte += "; ";
    texte += d.nom;
    if (!d.sources.empty()) texte += " " + d.sources;
  }
  return texte;
}

ActifServi servir_actif(const SourceActifs& actifs, std::string_view politique, std::string_view chemin) {
  std::string cle;
  if (!chemin.starts_with('/')) cle = "/";
  cle += chemin;
  auto octets = actifs.lire(cle);
  if (!octets) return {.statut = 404, .octets = {}, .type = "text/plain", .politique = std::string(politique)};
  ActifServi servi{.statut = 200, .octets = std::move(*octets), .type = actifs.type_contenu(cle), .politique = {}};
  // A prefix test also accepts a type with parameters, such as "text/html; charset=utf-8".
  if (servi.type.starts_with("text/html")) {
    const auto hachages = actifs.hachages(cle);
    servi.politique = politique_avec_hachages(politique, hachages);
  } else {
    servi.politique = std::string(politique);
  }
  return servi;
}

}  // namespace zelto
