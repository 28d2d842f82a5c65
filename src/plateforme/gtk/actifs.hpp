#pragma once
// The answers of the `zelto` URI scheme, apart from WebKit: a pure lookup in
// the embedded assets, with the content type and the content security policy.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/gtk/contexte.hpp"

namespace zelto {

struct ActifServi {
  int statut = 200;  // 200, or 404 for a path outside the assets
  std::vector<unsigned char> octets;
  std::string type;
  std::string politique;  // the Content-Security-Policy header
};

// The request path of the scheme (zelto://localhost/PATH) is the asset's key;
// a path without a leading "/" gets one. An HTML page's policy carries its
// hash sources.
ActifServi servir_actif(const SourceActifs& actifs, std::string_view politique, std::string_view chemin);

// `politique` with each hash source added to its directive (script-src or
// style-src). A missing directive is made from default-src's sources, so that
// adding a hash never takes away what the policy allowed; without default-src
// the hashes would only restrict, and are left out. A style directive that
// allows 'unsafe-inline' takes no hash, which would switch that permission off.
std::string politique_avec_hachages(std::string_view politique, std::span<const HachageCsp> hachages);

}  // namespace zelto
