#include "modeles/telechargement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "reglages/fichier_reglages.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto {

namespace {

std::uint64_t taille_suivant_liens(const std::filesystem::path& chemin) {
  struct stat etat;
  if (::stat(chemin.c_str(), &etat) != 0) return 0;
  return static_cast<std::uint64_t>(etat.st_size);
}

bool meme_instant(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The suspended digest still describes the file open as `fd`: the same file,
// as long as it was, untouched since (a write, or a change of its metadata,
// moves its times).
bool decrit(const EmpreintesSuspendues::Suspension& suspension, int fd) {
  struct stat etat;
  return ::fstat(fd, &etat) == 0 && etat.st_dev == suspension.peripherique && etat.st_ino == suspension.inode &&
         static_cast<std::uint64_t>(etat.st_size) == suspension.empreinte.octets() &&
         meme_instant(etat.st_mtim, suspension.modification) && meme_instant(etat.st_ctim, suspension.changement);
}

}  // namespace

// A list left unusable keeps nothing: every resume then reads its file again.
void EmpreintesSuspendues::deposer(std::string_view identifiant, Suspension suspension) {
  auto garde = suspensions_.verrouiller();
  if (garde.inutilisable()) return;
  for (auto& [nom, ancienne] : *garde)
    if (nom == identifiant) {
      ancienne = std::move(suspension);
      return;
    }
  garde->emplace_back(std::string(identifiant), std::move(suspension));
}

std::optional<EmpreintesSuspendues::Suspension> EmpreintesSuspendues::reprendre(std::string_view identifiant) {
  auto garde = suspensions_.verrouiller();
  if (garde.inutilisable()) return std::nullopt;
  for (auto it = garde->begin(); it != garde->end(); ++it)
    if (it->first == identifiant) {
      auto suspension = std::move(it->second);
      garde->erase(it);
      return suspension;
    }
  return std::nullopt;
}

DrapeauInterruption jeton_interruption(Application& application, std::string_view identifiant) {
  auto& interruptions = application.etat<Interruptions>();
  // The list only ever grows by one pair at a time, so it stays whole even
  // after a holder failed: the unusable mark changes nothing here.
  auto garde = interruptions.drapeaux.verrouiller();
  for (const auto& [nom, drapeau] : *garde)
    if (nom == identifiant) return drapeau;
  auto drapeau = std::make_shared<std::atomic<bool>>(false);
  garde->emplace_back(std::string(identifiant), drapeau);
  return drapeau;
}

void interrompre_modele(Application& application, std::string_view identifiant) {
  jeton_interruption(application, identifiant)->store(true, std::memory_order_seq_cst);
}

std::expected<void, std::string> emettre_progression_modele(Application& application, const Progression& progression) {
  return application.emettre("modele-progression", json_progression(progression));
}

std::expected<void, std::string> telecharger_fichier_modele(Application& application, const FicheModele& fiche,
                                                            const DrapeauInterruption& drapeau) {
  const auto partiel = chemin_partiel_modele(fiche);
  if (!partiel) return std::unexpected(partiel.error());
  const std::uint64_t depart = taille_suivant_liens(*partiel);

  std::optional<EnTeteHttp> plage;
  if (depart > 0) plage = EnTeteHttp{"Range", fmt::format("bytes={}-", depart)};
  auto reponse = requete_https(fiche.url, plage);
  if (!reponse) return std::unexpected("Téléchargement impossible : " + reponse.error());
  // Taken once the server answers: a download that could not start keeps it.
  auto& suspendues = application.etat<EmpreintesSuspendues>();
  auto suspension = suspendues.reprendre(fiche.identifiant);

  Descripteur fichier;
  Descripteur lecture;
  bool suivi = true;
  std::uint64_t recus = 0;
  std::optional<EmpreinteAuFil> au_fil;
  if (reponse->statut() == 206 && depart > 0) {
    fichier = Descripteur(::open(partiel->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fichier.valide()) return std::unexpected("Fichier non ouvert : " + description_erreur(errno));
    recus = depart;
    if (suspension && suspension->empreinte.octets() == depart && decrit(*suspension, fichier.get())) {
      // Stopped earlier in this session: the beginning's digest is known.
      au_fil.emplace(TAILLE_BLOC_TELECHARGEMENT, std::move(suspension->empreinte));
    } else {
      // The download's one opening for reading: the beginning it continues
      // is hashed from it.
      lecture = Descripteur(::open(partiel->c_str(), O_RDONLY | O_CLOEXEC));
      if (!lecture.valide()) return std::unexpected("Lecture impossible : " + description_erreur(errno));
      struct stat a, b;
      suivi = ::fstat(fichier.get(), &a) == 0 && ::fstat(lecture.get(), &b) == 0 && a.st_dev == b.st_dev &&
              a.st_ino == b.st_ino;
      au_fil.emplace(TAILLE_BLOC_TELECHARGEMENT, std::move(lecture), recus);
    }
  } else {
    // A server that ignores the range starts the file again from its first byte.
    fichier = Descripteur(::open(partiel->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fichier.valide()) return std::unexpected("Fichier non créé : " + description_erreur(errno));
    au_fil.emplace(TAILLE_BLOC_TELECHARGEMENT);
  }
  EmpreinteAuFil& empreinte_au_fil = *au_fil;
  const auto progression = [&] {
    // A page that cannot be told is no reason to stop the download.
    (void)emettre_progression_modele(application, {fiche.identifiant, recus, fiche.taille});
  };
  if (auto recu = recevoir_corps(*reponse, fichier.get(), empreinte_au_fil, recus, drapeau.get(), progression); !recu) {
    // The partial file stays for a resume, which need not read it again.
    struct stat etat;
    if (auto empreinte = empreinte_au_fil.suspendre(); empreinte && ::fstat(fichier.get(), &etat) == 0)
      suspendues.deposer(fiche.identifiant,
                         {std::move(*empreinte), etat.st_dev, etat.st_ino, etat.st_mtim, etat.st_ctim});
    return recu;
  }
  // On disk before it is renamed into place and marked verified.
  if (::fsync(fichier.get()) != 0) return std::unexpected("Écriture impossible : " + description_erreur(errno));

  const auto empreinte = clore_et_empreinte(fichier, *partiel, empreinte_au_fil, recus, suivi);
  if (!empreinte) return std::unexpected(empreinte.error());
  if (*empreinte != fiche.empreinte) {
    ::unlink(partiel->c_str());
    return std::unexpected(std::string(
        "Le fichier téléchargé est abîmé : son empreinte ne correspond pas. Le téléchargement a été écarté, vous "
        "pouvez le relancer."));
  }

  const auto modele = chemin_fichier_modele(fiche.fichier);
  if (!modele) return std::unexpected(modele.error());
  // The rename replaces an older model in one step: the path never lacks a model.
  if (::rename(partiel->c_str(), modele->c_str()) != 0)
    return std::unexpected("Mise en place impossible : " + description_erreur(errno));
  const auto marque = chemin_marque_verifiee(fiche);
  if (!marque) return std::unexpected(marque.error());
  if (auto ecrite = ecrire_marque(*marque, *empreinte); !ecrite) return ecrite;

  (void)emettre_progression_modele(application, {fiche.identifiant, fiche.taille, fiche.taille});
  return {};
}

std::expected<EtatModele, std::string> telechargement_modele(Application& application, std::string_view identifiant) {
  const FicheModele* fiche = fiche_modele(identifiant);
  if (fiche == nullptr) return std::unexpected(std::string("Modèle inconnu"));
  return telechargement_modele(application, *fiche);
}

void lancer_telechargement_modele(Application& application, const FicheModele& fiche, SuiteTelechargement suite) {
  // Refused before anything is touched: the running download keeps its flag.
  auto reservation = std::make_unique<Reservation>(application.etat<TelechargementsEnCours>(), fiche.identifiant);
  if (!reservation->tenue())
    return suite(std::unexpected(std::string("Ce modèle est déjà en cours de téléchargement.")));

  const auto donnees = dossier_donnees_application();
  if (!donnees) return suite(std::unexpected(donnees.error()));
  const auto modeles = dossier_modeles();
  if (!modeles) return suite(std::unexpected(modeles.error()));
  if (auto cree = creer_dossiers(*modeles, MODE_DOSSIER_PRIVE); !cree)
    return suite(std::unexpected("Répertoire non créé : " + cree.error()));

  DrapeauInterruption drapeau = jeton_interruption(application, fiche.identifiant);
  drapeau->store(false, std::memory_order_seq_cst);

  enchainer_bloquant(
      application,
      [&application, copie = fiche, drapeau] { return telecharger_fichier_modele(application, copie, drapeau); },
      [reservation = std::move(reservation), copie = fiche,
       suite = std::move(suite)](FinBloquante<std::expected<void, std::string>> fin) mutable {
        // Free before the answer: whoever learns of the end may start again.
        reservation.reset();
        if (!fin) return suite(std::unexpected(fmt::format("Téléchargement interrompu : {}", fin.error())));
        if (!*fin) return suite(std::unexpected(std::move(fin->error())));
        suite(etat_modele(copie, charger_reglages().model));
      });
}

std::expected<EtatModele, std::string> telechargement_modele(Application& application, const FicheModele& fiche) {
  return attendre_suite<std::expected<EtatModele, std::string>>(
      [&](auto suite) { lancer_telechargement_modele(application, fiche, std::move(suite)); });
}

}  // namespace zelto
