#pragma once
// Installing the engine: the release archive downloaded whole, its digest
// checked, then the engine folder replaced by the archive's contents and the
// installed marker written last.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commun/application.hpp"
#include "modeles/catalogue.hpp"
#include "moteur/etats_moteurs.hpp"
#include "telechargement/transfert.hpp"

namespace zelto {

struct InstallationsEnCours : TravauxEnCours {};

std::expected<void, std::string> emettre_progression_moteur(Application& application, const Progression& progression);

// The blocking job.
std::expected<void, std::string> installer_archive_moteur(Application& application, const FicheMoteur& fiche);

// The engine's state, probed, or the failure text.
using SuiteInstallation = std::move_only_function<void(std::expected<EtatMoteur, std::string>)>;

// Prepares here, runs the job on the blocking pool and gives its end to
// `suite` (on the pool's thread, where the probe then runs), exactly once,
// without holding the calling thread while it waits.
void lancer_installation_moteur(Application& application, const FicheMoteur& fiche, SuiteInstallation suite);

// The same, waiting here for the end. The identifier form looks the row up in
// the built-in catalogue.
std::expected<EtatMoteur, std::string> installation_moteur(Application& application, std::string_view identifiant);
std::expected<EtatMoteur, std::string> installation_moteur(Application& application, const FicheMoteur& fiche);

}  // namespace zelto
