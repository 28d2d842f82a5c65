/*
 * Resolves a model identifier into the two paths that a transcription needs, or says which one is
 * lacking. The checks stop at the first failure, and the error is a case rather than a text, so
 * the interface and the command line can each word it their own way.
 */
#include "modeles/preparation.hpp"

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "modeles/catalogue.hpp"

namespace zelto {

std::expected<Preparation, ErreurPreparation> preparer_transcription(std::string_view identifiant_modele) {
  using Cas = ErreurPreparation::Cas;
  const FicheModele* modele = fiche_modele(identifiant_modele);
  // Must come first: the row gives the file name for the next check.
  if (modele == nullptr) return std::unexpected(ErreurPreparation{Cas::ModeleInconnu, std::string(identifiant_modele)});

  const auto chemin_modele = chemin_fichier_modele(modele->fichier);
  // A path that cannot be built is reported as an absent model, without the reason; the engine
  // below is treated likewise.
  if (!chemin_modele || !est_fichier_regulier(*chemin_modele))
    return std::unexpected(ErreurPreparation{Cas::ModeleAbsent, std::string(identifiant_modele)});

  const auto executable = chemin_executable_moteur(moteur_choisi());
  if (!executable || !est_fichier_regulier(*executable))
    return std::unexpected(ErreurPreparation{Cas::MoteurAbsent, {}});

  return Preparation{.chemin_executable = *executable, .chemin_modele = *chemin_modele};
}

std::string texte_erreur_preparation(const ErreurPreparation& erreur) {
  switch (erreur.cas) {
    case ErreurPreparation::Cas::ModeleInconnu:
      return fmt::format("Le modèle « {} » n’existe pas. Choisissez-en un dans les réglages.", erreur.identifiant);
    case ErreurPreparation::Cas::ModeleAbsent:
      return fmt::format("Le modèle « {} » n’est pas téléchargé. Ouvrez les réglages pour l’installer.",
                         erreur.identifiant);
    case ErreurPreparation::Cas::AucunMoteur:
      return "Aucun programme de transcription n’est disponible sur ce système.";
    case ErreurPreparation::Cas::MoteurAbsent:
      return "Le programme de transcription n’est pas installé. Ouvrez les réglages pour l’installer.";
  }
  // Reached only by a value outside the enumeration; the cases above all return.
  return {};
}

}  // namespace zelto
