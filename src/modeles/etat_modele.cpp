/*
 * Works out the state of a model from what is on disk: the size of the finished file, the size of
 * the partial one and the content of the marker. Nothing is kept between calls, so a change on
 * disk shows at the next one.
 */
#include "modeles/etat_modele.hpp"

#include <sys/stat.h>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

namespace {

// A path that cannot be built or a status that cannot be read gives 0.
std::uint64_t taille(const CheminOuErreur& chemin) {
  struct stat etat;
  if (!chemin || ::stat(chemin->c_str(), &etat) != 0) return 0;
  return static_cast<std::uint64_t>(etat.st_size);
}

bool marque_conforme(const CheminOuErreur& chemin, std::string_view empreinte) {
  if (!chemin) return false;
  const auto contenu = lire_fichier(*chemin);
  // Surrounding blanks in the marker are ignored, so a final line break does no harm; an old
  // digest fails once the row's changes.
  return contenu && utf8_valide(*contenu) && rogner(*contenu) == empreinte;
}

}  // namespace

EtatModele etat_modele(const FicheModele& fiche, std::string_view modele_choisi) {
  const std::uint64_t taille_modele = taille(chemin_fichier_modele(fiche.fichier));
  const std::uint64_t taille_partiel = taille(chemin_partiel_modele(fiche));
  // A missing file also measures 0, so a row of size 0 must not count as complete.
  const bool complet = fiche.taille != 0 && taille_modele == fiche.taille;
  // With 100000000 bytes in the small model's partial file and no finished one, octets_locaux is
  // 100000000, complet false and reprise_possible true.
  return EtatModele{
      .identifiant = fiche.identifiant,
      .nom = fiche.nom,
      .description = fiche.description,
      .taille_attendue = fiche.taille,
      .octets_locaux = complet ? taille_modele : taille_partiel,
      .complet = complet,
      .verifie = complet && marque_conforme(chemin_marque_verifiee(fiche), fiche.empreinte),
      .reprise_possible = !complet && taille_partiel > 0,
      .actif = fiche.identifiant == modele_choisi,
  };
}

std::vector<EtatModele> etats_modeles() { return etats_modeles(CATALOGUE_MODELES); }

std::vector<EtatModele> etats_modeles(std::span<const FicheModele> fiches) {
  // Read once, so that all rows are compared with the same choice.
  const Reglages reglages = charger_reglages();
  std::vector<EtatModele> etats;
  etats.reserve(fiches.size());
  for (const auto& fiche : fiches) etats.push_back(etat_modele(fiche, reglages.model));
  return etats;
}

}  // namespace zelto
