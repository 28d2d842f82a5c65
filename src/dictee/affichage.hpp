#pragma once
// The tray icon and the dictation menu item, as the dictation asks for them.
//
// Recordings and transcription jobs overlap, and the tray and menu changes
// are carried out on the main thread while their caller waits, so no lock may
// be held across them. `SuiviAffichage` keeps the look that the dictation
// calls for (a recording runs: Enregistrement; else a job runs:
// TranscriptionEnCours; else Pret) and lets one thread at a time send it: a
// change made while another thread is sending is sent by that thread before it
// stops, so the last look sent is always the latest one asked for.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "commun/application.hpp"

namespace zelto {

// Tray state through the handle; callers drop the failure.
std::expected<void, std::string> afficher_etat_icone(Application& application, EtatIcone etat);
// "Arrêter la dictée" while a recording runs, else "Dicter"; callers drop the failure.
std::expected<void, std::string> libeller_menu_dictee(Application& application, bool enregistrement);

// A managed state of the application.
class SuiviAffichage {
 public:
  // A recording is stored (called under EnCours, so that the marks follow
  // the order of the recordings themselves).
  void debut_enregistrement();
  // The recording was taken out (under EnCours): the menu reads "Dicter" again.
  void fin_captation();
  // The stop has decided: rejected, or handed to a job that now runs.
  void fin_enregistrement(bool transcription);
  // A job has ended.
  void fin_transcription();

  // Sends the tray state and the menu label that differ from what was last
  // sent. When another thread is sending, returns at once (that thread sends
  // this change too) or, with `attendre`, waits until it has: only a thread
  // that is not the main thread may wait.
  void publier(Application& application, bool attendre);

 private:
  EtatIcone etat_demande_verrouille() const;

  std::mutex mutex_;
  std::condition_variable publie_;
  unsigned enregistrements_ = 0;  // stored, or stopped and not yet decided
  bool captation_ = false;        // a recording is stored
  unsigned transcriptions_ = 0;
  std::uint64_t version_ = 0;
  std::uint64_t version_publiee_ = 0;
  bool publication_ = false;
  // What was last sent; unknown after a failure. The set-up shows "Dicter"
  // before any dictation, so a job (which never changes the label) sends none;
  // the tray state is sent at least once.
  std::optional<EtatIcone> icone_envoyee_;
  std::optional<bool> libelle_envoye_ = false;
};

}  // namespace zelto
