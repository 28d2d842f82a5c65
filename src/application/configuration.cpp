/*
 * Builds the shell's whole start-up context from constants and the embedded resources, with no
 * input from the user's machine. contexte_application fills the record field by field, confirms
 * that the window's page exists, and only then attaches the asset source through which the shell
 * later fetches files. The label "main" ties the window to its set of granted commands.
 */
#include "application/configuration.hpp"

#include "application/icone_fenetre.hpp"
#include "ligne_commande/programme.hpp"

namespace zelto {

namespace {

// Adapts the embedded resources to the shell's SourceActifs interface. Lookups are forwarded on
// each call and nothing is cached here.
class ActifsInterface : public SourceActifs {
 public:
  explicit ActifsInterface(const RessourcesInterface& ressources) : ressources_(ressources) {}
  std::optional<std::vector<unsigned char>> lire(std::string_view cle) const override { return ressources_.get(cle); }
  std::string type_contenu(std::string_view cle) const override { return std::string(zelto::type_contenu(cle)); }
  std::vector<HachageCsp> hachages(std::string_view page) const override {
    std::vector<HachageCsp> liste;
    // Two kinds are told apart: a Script source stays Script, and whatever else is listed is
    // reported as Style.
    for (const auto& source : ressources_.sources_hachage(page))
      liste.push_back(
          {source.sorte == SourceHachage::Sorte::Script ? HachageCsp::Sorte::Script : HachageCsp::Sorte::Style,
           std::string(source.texte)});
    return liste;
  }

 private:
  // Held by reference, not owned: the resources must outlive every holder of the shared pointer
  // made in contexte_application, well after that function has returned.
  const RessourcesInterface& ressources_;
};

// The shell's own commands, and the set granted to the page of `main`: its
// event listeners and the window operations of its header band.
const char* const CATALOGUE[] = {
    "shell:event|listen",    "shell:event|unlisten",        "shell:window|minimize",
    "shell:window|hide",     "shell:window|start_dragging", "shell:window|close",
    "shell:window|set_size", "shell:window|maximize",       "shell:window|show",
};
// A subset of CATALOGUE: close, set_size, maximize and show are known to the shell but not granted
// to the page.
const char* const ACCORDEES_MAIN[] = {
    "shell:event|listen", "shell:event|unlisten",        "shell:window|minimize",
    "shell:window|hide",  "shell:window|start_dragging",
};

}  // namespace

std::expected<ContexteCoquille, std::string> contexte_application(const RessourcesInterface& ressources) {
  ContexteCoquille contexte;
  contexte.identite = {.produit = "Zelto",
                       .version = VERSION,
                       .identifiant = "org.malvorenta.zelto.desktop",
                       .paquet = "Zelto",
                       .description = "Dictee vocale locale, multiplateforme",
                       .auteurs = "",
                       .nom_programme = "zelto"};
  contexte.fenetre = {.label = "main",
                      .page = "index.html",
                      .titre = "Zelto",
                      .largeur = 560,
                      .hauteur = 640,
                      .largeur_min = 460,
                      .hauteur_min = 420,
                      .centree = true,
                      .decorations = false,
                      .visible = true,
                      .redimensionnable = true,
                      .focus = true};
  contexte.politique = POLITIQUE_CONTENU;
  contexte.permissions.catalogue.insert(std::begin(CATALOGUE), std::end(CATALOGUE));
  // The key must equal the window's label set above, since the grants are filed under it.
  contexte.permissions.accordees["main"].insert(std::begin(ACCORDEES_MAIN), std::end(ACCORDEES_MAIN));
  contexte.icone = {.largeur = 32, .hauteur = 32, .pixels = icone_fenetre_rgba()};
  // Resource keys start with a slash, so "index.html" is looked up as "/index.html". Checking here
  // turns a missing page into a start-up error instead of an empty window.
  if (!ressources.get("/" + contexte.fenetre.page))
    return std::unexpected("la page « " + contexte.fenetre.page + " » manque aux ressources");
  contexte.actifs = std::make_shared<ActifsInterface>(ressources);
  return contexte;
}

}  // namespace zelto
