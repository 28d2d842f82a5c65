/*
 * Keeps counts of what the dictation has running and turns them into an icon state and a menu
 * label for the application. The marking methods change the counts under the mutex and raise
 * `version_`, but show nothing themselves, so a caller marks first and then calls `publier`. There
 * one thread becomes the sender and loops until `version_publiee_` has caught up with `version_`.
 */
#include "dictee/affichage.hpp"

#include "commun/systeme.hpp"

namespace zelto {

std::expected<void, std::string> afficher_etat_icone(Application& application, EtatIcone etat) {
  return application.definir_etat_icone(etat);
}

std::expected<void, std::string> libeller_menu_dictee(Application& application, bool enregistrement) {
  return application.definir_libelle_dictee(enregistrement ? "Arrêter la dictée" : "Dicter");
}

void SuiviAffichage::debut_enregistrement() {
  std::lock_guard verrou(mutex_);
  ++enregistrements_;
  captation_ = true;
  ++version_;
}

void SuiviAffichage::fin_captation() {
  std::lock_guard verrou(mutex_);
  captation_ = false;
  ++version_;
}

void SuiviAffichage::fin_enregistrement(bool transcription) {
  std::lock_guard verrou(mutex_);
  if (enregistrements_ > 0) --enregistrements_;
  // Both counts move under the same lock, so a sender cannot see the gap between recording and job
  // and show Pret for a moment.
  if (transcription) ++transcriptions_;
  ++version_;
}

void SuiviAffichage::fin_transcription() {
  std::lock_guard verrou(mutex_);
  if (transcriptions_ > 0) --transcriptions_;
  ++version_;
}

EtatIcone SuiviAffichage::etat_demande_verrouille() const {
  if (enregistrements_ > 0) return EtatIcone::Enregistrement;
  if (transcriptions_ > 0) return EtatIcone::TranscriptionEnCours;
  return EtatIcone::Pret;
}

void SuiviAffichage::publier(Application& application, bool attendre) {
  std::unique_lock verrou(mutex_);
  const std::uint64_t ma_version = version_;
  if (publication_) {
    // Waits for the version read on entry, not for the newest, so later changes cannot hold this
    // caller back.
    if (attendre) publie_.wait(verrou, [&] { return version_publiee_ >= ma_version; });
    return;
  }
  publication_ = true;
  while (version_publiee_ < version_) {
    // Copied before unlocking, as marks may arrive during the sending. If version 5 is being sent
    // and `version_` reaches 7, the next pass sends 7 directly.
    const std::uint64_t version = version_;
    const EtatIcone icone = etat_demande_verrouille();
    const bool captation = captation_;
    const bool envoyer_icone = icone_envoyee_ != icone;
    const bool envoyer_libelle = libelle_envoye_ != captation;
    verrou.unlock();
    bool icone_posee = true, libelle_pose = true;
    if (envoyer_icone) {
      try {
        icone_posee = afficher_etat_icone(application, icone).has_value();
      } catch (...) {
        ligne_exception("icône du plateau non posée");
        icone_posee = false;
      }
    }
    if (envoyer_libelle) {
      try {
        libelle_pose = libeller_menu_dictee(application, captation).has_value();
      } catch (...) {
        ligne_exception("libellé du menu non posé");
        libelle_pose = false;
      }
    }
    verrou.lock();
    // After a failure the shown look is unknown: the next change sends it again.
    if (envoyer_icone) icone_envoyee_ = icone_posee ? std::optional(icone) : std::nullopt;
    if (envoyer_libelle) libelle_envoye_ = libelle_pose ? std::optional(captation) : std::nullopt;
    version_publiee_ = version;
    publie_.notify_all();
  }
  // The lock is held since the loop's last test, so no change falls between: a later caller finds
  // the flag down and sends for itself.
  publication_ = false;
}

}  // namespace zelto
