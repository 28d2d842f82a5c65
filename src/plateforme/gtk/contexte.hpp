#pragma once
// What the web-view shell is built from: the program's identity, its one
// window, the page's content security policy, the permissions of the page's
// calls into the shell's own services, the default window icon and the
// embedded assets. Built once, before the shell, and never changed after.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

struct Identite {
  std::string produit;      // "Zelto"
  std::string version;      // "0.2.0"
  std::string identifiant;  // reverse-DNS application identifier
  std::string paquet;
  std::string description;
  std::string auteurs;
  std::string nom_programme;  // lower case
};

struct ConfigurationFenetre {
  std::string label;
  std::string page;  // key of the page in the assets, without its leading "/"
  std::string titre;
  int largeur = 0, hauteur = 0;  // inner size at creation, logical pixels
  int largeur_min = 0, hauteur_min = 0;
  bool centree = true;
  bool decorations = true;
  bool visible = true;
  bool redimensionnable = true;
  bool focus = true;
};

// A hash source of the policy: a quoted 'sha256-…' text for scripts or styles.
struct HachageCsp {
  enum class Sorte { Script, Style } sorte;
  std::string texte;
};

// The embedded assets as the shell reads them; keys are paths with a leading "/".
class SourceActifs {
 public:
  virtual ~SourceActifs() = default;
  virtual std::optional<std::vector<unsigned char>> lire(std::string_view cle) const = 0;
  virtual std::string type_contenu(std::string_view cle) const = 0;
  // The hash sources that an HTML page adds to the policy.
  virtual std::vector<HachageCsp> hachages(std::string_view page) const = 0;
};

// The shell's own commands ("shell:SERVICE|COMMAND") that it knows, and those
// granted to the pages of each window label.
struct Permissions {
  std::set<std::string, std::less<>> catalogue;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> accordees;
};

// Raw straight RGBA pixels, rows from top to bottom.
struct IconeBrute {
  int largeur = 0, hauteur = 0;
  std::span<const unsigned char> pixels;
};

struct ContexteCoquille {
  Identite identite;
  ConfigurationFenetre fenetre;
  std::string politique;  // content security policy of every served asset
  Permissions permissions;
  IconeBrute icone;
  std::shared_ptr<const SourceActifs> actifs;
};

}  // namespace zelto
