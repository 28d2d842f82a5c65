#include "moteur/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "moteur/extraction.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto {

std::expected<void, std::string> emettre_progression_moteur(Application& application, const Progression& progression) {
  return application.emettre("moteur-progression", json_progression(progression));
}

std::expected<void, std::string> installer_archive_moteur(Application& application, const FicheMoteur& fiche) {
  const auto dossier = dossier_moteur(fiche);
  if (!dossier) return std::unexpected(dossier.error());
  if (!dossier->has_parent_path()) return std::unexpected(std::string("Répertoire parent introuvable"));
  const std::filesystem::path archive = joindre(dossier->parent_path(), fiche.identifiant + ".partiel");

  auto reponse = requete_https(fiche.url);
  if (!reponse) return std::unexpected("Téléchargement impossible : " + reponse.error());

  // Never resumed: an archive left by an earlier attempt starts again at 0.
  Descripteur fichier{::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!fichier.valide()) return std::unexpected("Fichier non créé : " + description_erreur(errno));
  std::uint64_t recus = 0;
  EmpreinteAuFil empreinte_au_fil(TAILLE_BLOC_TELECHARGEMENT);
  const auto progression = [&] {
    (void)emettre_progression_moteur(application, {fiche.identifiant, recus, fiche.taille});
  };
  if (auto recu = recevoir_corps(*reponse, fichier.get(), empreinte_au_fil, recus, nullptr, progression); !recu)
    return recu;

  const auto empreinte = clore_et_empreinte(fichier, archive, empreinte_au_fil, recus, true);
  if (!empreinte) return std::unexpected(empreinte.error());
  if (*empreinte != fiche.empreinte) {
    ::unlink(archive.c_str());
    return std::unexpected(std::string(
        "L’archive du moteur est abîmée : son empreinte ne correspond pas. Rien n’a été installé, vous pouvez "
        "relancer."));
  }

  // From here until the marker there is no usable engine.
  struct stat etat;
  if (::stat(dossier->c_str(), &etat) == 0) {
    std::error_code erreur;
    std::filesystem::remove_all(*dossier, erreur);
    if (erreur) return std::unexpected("Ancienne version non retirée : " + description_erreur(erreur.value()));
  }
  if (auto cree = creer_dossiers(*dossier, MODE_DOSSIER_PRIVE); !cree)
    return std::unexpected("Répertoire non créé : " + cree.error());
  if (auto extraite = extraire_archive_moteur(archive, *dossier, fiche); !extraite) return extraite;
  ::unlink(archive.c_str());
  // The extracted files reach the disk before the marker that vouches for
  // them: files the disk may not hold get no marker.
  Descripteur extrait{::open(dossier->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!extrait.valide() || ::syncfs(extrait.get()) != 0)
    return std::unexpected("Écriture impossible : " + description_erreur(errno));

  const auto marque = chemin_marque_installation(fiche);
  if (!marque) return std::unexpected(marque.error());
  return ecrire_marque(*marque, fiche.empreinte);
}

std::expected<EtatMoteur, std::string> installation_moteur(Application& application, std::string_view identifiant) {
  const FicheMoteur* fiche = fiche_moteur(identifiant);
  if (fiche == nullptr) return std::unexpected(std::string("Moteur inconnu"));
  return installation_moteur(application, *fiche);
}

void lancer_installation_moteur(Application& application, const FicheMoteur& fiche, SuiteInstallation suite) {
  auto reservation = std::make_unique<Reservation>(application.etat<InstallationsEnCours>(), fiche.identifiant);
  if (!reservation->tenue())
    return suite(std::unexpected(std::string("Le programme de transcription est déjà en cours d’installation.")));

  const auto dossier = dossier_moteur(fiche);
  if (!dossier) return suite(std::unexpected(dossier.error()));
  if (auto cree = creer_dossiers(*dossier, MODE_DOSSIER_PRIVE); !cree)
    return suite(std::unexpected("Répertoire non créé : " + cree.error()));

  enchainer_bloquant(
      application, [&application, copie = fiche] { return installer_archive_moteur(application, copie); },
      [reservation = std::move(reservation), copie = fiche,
       suite = std::move(suite)](FinBloquante<std::expected<void, std::string>> fin) mutable {
        reservation.reset();
        if (!fin) return suite(std::unexpected(fmt::format("Installation interrompue : {}", fin.error())));
        if (!*fin) return suite(std::unexpected(std::move(fin->error())));
        suite(sonder_moteur(copie));
      });
}

std::expected<EtatMoteur, std::string> installation_moteur(Application& application, const FicheMoteur& fiche) {
  return attendre_suite<std::expected<EtatMoteur, std::string>>(
      [&](auto suite) { lancer_installation_moteur(application, fiche, std::move(suite)); });
}

}  // namespace zelto
