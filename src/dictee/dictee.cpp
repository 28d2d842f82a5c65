#include "dictee/dictee.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/bip.hpp"
#include "audio/traitement.hpp"
#include "dictee/affichage.hpp"
#include "dictee/probleme.hpp"
#include "dictee/travail.hpp"
#include "commun/systeme.hpp"
#include "modeles/preparation.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

namespace {

// The stopped recording counts for the tray until the stop has decided on it,
// whatever way the stop ends.
class Decision {
 public:
  explicit Decision(SuiviAffichage& suivi) : suivi_(suivi) {}
  Decision(const Decision&) = delete;
  ~Decision() {
    if (!prise_) suivi_.fin_enregistrement(false);
  }
  void prendre(bool transcription) {
    prise_ = true;
    suivi_.fin_enregistrement(transcription);
  }

 private:
  SuiviAffichage& suivi_;
  bool prise_ = false;
};

}  // namespace

void demarrer_dictee(const PoigneeApplication& poignee) {
  if (!poignee) return;
  Application& application = *poignee;
  try {
    const Reglages reglages = charger_reglages();
    // Before the idle test: a missing model is reported even while recording.
    if (const auto preparation = preparer_transcription(reglages.model); !preparation) {
      signaler_probleme(application, texte_erreur_preparation(preparation.error()));
      return;
    }
    auto& suivi = application.etat<SuiviAffichage>();
    std::optional<std::string> echec_micro;
    {
      auto en_cours = application.etat<EnCours>().verrouiller();
      if (en_cours.inutilisable() || en_cours->has_value()) return;
      if (reglages.start_beep) {
        if (auto bip = emettre_bip(reglages.beep_frequency_hz, reglages.beep_duration_ms); !bip)
          ligne_diagnostic("bip de début : " + bip.error());
      }
      auto micro = demarrer_micro(reglages.microphone, reglages.max_duration_s);
      if (micro) {
        en_cours->emplace(Captation{std::move(micro->flux), std::move(micro->tampon), micro->frequence, micro->canaux});
        suivi.debut_enregistrement();
      } else {
        echec_micro = std::move(micro.error());
      }
    }
    // Reported once EnCours is free: a notification may take its time, and the
    // tray menu on the main thread takes EnCours.
    if (echec_micro) {
      signaler_probleme(application, *echec_micro);
      return;
    }
    suivi.publier(application, false);
  } catch (...) {
    // Called from the shortcut or the menu: nothing may escape.
    ligne_exception("dictée non démarrée");
  }
}

void arreter_dictee(const PoigneeApplication& poignee) {
  if (!poignee) return;
  Application& application = *poignee;
  try {
    auto& suivi = application.etat<SuiviAffichage>();
    std::optional<Captation> captation;
    // Taken with the recording, so that the texts are typed in the order the
    // recordings ended; a rejected recording gives its ticket back unused.
    OrdreSaisie::Ticket tour;
    {
      auto en_cours = application.etat<EnCours>().verrouiller();
      if (en_cours.inutilisable() || !en_cours->has_value()) return;
      tour = application.etat<OrdreSaisie>().prendre();
      captation = std::move(*en_cours);
      en_cours->reset();
      suivi.fin_captation();
    }
    Decision decision(suivi);
    suivi.publier(application, false);

    const Reglages reglages = charger_reglages();
    const std::uint64_t n = captation->tampon->nombre();
    const std::uint64_t trames = n / std::max<std::uint64_t>(captation->canaux, 1);
    const std::uint64_t duree_ms = trames * 1000 / std::max<std::uint64_t>(captation->frequence, 1);
    captation->flux.liberer();
    // Taken out of the buffer, not copied, and freed once its 16 kHz samples exist.
    Mono16k mono = convertir_mono_16k(captation->tampon->prendre(), captation->canaux, captation->frequence);
    captation.reset();

    if (reglages.end_beep) {
      if (auto bip = emettre_bip(reglages.beep_frequency_hz, reglages.beep_duration_ms); !bip)
        ligne_diagnostic("bip de fin : " + bip.error());
    }

    if (reglages.min_duration_ms > duree_ms) {
      decision.prendre(false);
      suivi.publier(application, false);
      return;
    }
    if (mono.echantillons.empty() || mono.moyenne_carres == 0.0f) {
      decision.prendre(false);
      suivi.publier(application, false);
      signaler_probleme(application, "Le microphone n’a capté aucun son. Vérifiez qu’il est branché et autorisé.");
      return;
    }
    if (reglages.silence_threshold > std::sqrt(mono.moyenne_carres)) {  // niveau_rms
      decision.prendre(false);
      suivi.publier(application, false);
      return;
    }

    decision.prendre(true);
    suivi.publier(application, false);
    try {
      application.executer_bloquant(
          [tache = TacheTranscription{poignee, std::move(mono.echantillons), reglages, std::move(tour)}]() mutable {
            traiter_enregistrement(std::move(tache));
          });
    } catch (...) {
      // No thread for the job: the dictation is lost, and the tray must not
      // keep saying it is being transcribed.
      suivi.fin_transcription();
      suivi.publier(application, false);
      signaler_probleme(application, fmt::format("La transcription n’a pas pu démarrer : {}", texte_exception()));
    }
  } catch (...) {
    // The stopped recording no longer counts (see Decision): show it.
    ligne_exception("dictée arrêtée sans suite");
    try {
      application.etat<SuiviAffichage>().publier(application, false);
    } catch (...) {
      ligne_exception("plateau non rétabli");
    }
  }
}

}  // namespace zelto
