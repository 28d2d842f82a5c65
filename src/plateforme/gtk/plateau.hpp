#pragma once
// The tray icon: our own StatusNotifierItem on the session bus, its menu
// exported with libdbusmenu-glib. The item registers with
// org.kde.StatusNotifierWatcher whenever a watcher is on the bus (at start,
// and again when a panel starts or restarts later).
//
// Threads: everything here runs on the main thread, the one that runs GLib's
// default main context; the bus calls arrive there too.
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// ARGB32 pixels in network byte order (A, R, G, B per pixel), rows from top
// to bottom, as the item's IconPixmap carries them.
struct ImagePlateau {
  int largeur = 0, hauteur = 0;
  std::vector<unsigned char> argb;
};

// Decodes a PNG picture (any format that gdk-pixbuf reads).
std::expected<ImagePlateau, std::string> decoder_image_plateau(std::span<const unsigned char> octets);

// What the tray host reports about the icon itself.
struct EvenementIcone {
  enum class Sorte { Clic, DoubleClic, Entree, Deplacement, Sortie };
  enum class Bouton { Gauche, Milieu, Droit };
  enum class Phase { Appui, Relachement };
  Sorte sorte = Sorte::Clic;
  Bouton bouton = Bouton::Gauche;
  Phase phase = Phase::Relachement;
};

// A menu entry, shared between the menu that shows it and whoever changes its
// text later. A copy is the same entry.
class ElementMenu {
 public:
  static ElementMenu item(std::string identifiant, std::string texte);
  static ElementMenu separateur();

  const std::string& identifiant() const;
  std::string texte() const;
  bool est_separateur() const;
  std::expected<void, std::string> definir_texte(std::string_view texte);

  struct Etat;
  std::shared_ptr<Etat> etat() const { return etat_; }

 private:
  explicit ElementMenu(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}
  std::shared_ptr<Etat> etat_;
};

class IconePlateau {
 public:
  struct Options {
    std::string identifiant;        // the item's Id
    std::string titre;              // the item's Title
    std::vector<ElementMenu> menu;  // in display order
    ImagePlateau image;
    std::string infobulle;
    // True: the host shows the menu on a left click too (ItemIsMenu), and
    // no click reaches `sur_clic`.
    bool menu_sur_clic_gauche = false;
    std::function<void(const EvenementIcone&)> sur_clic;
    std::function<void(std::string_view identifiant)> sur_menu;
  };

  static std::expected<std::unique_ptr<IconePlateau>, std::string> creer(Options options);
  // Leaves the bus: the host drops the item.
  ~IconePlateau();
  IconePlateau(const IconePlateau&) = delete;
  IconePlateau& operator=(const IconePlateau&) = delete;

  const std::string& identifiant() const;
  std::expected<void, std::string> definir_image(ImagePlateau image);
  std::expected<void, std::string> definir_infobulle(std::string texte);

  struct Etat;

 private:
  explicit IconePlateau(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;
};

}  // namespace zelto
