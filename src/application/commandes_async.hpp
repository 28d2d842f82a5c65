#pragma once
// The bodies of the asynchronous commands. Each runs on an async worker and
// answers through the call's channel: at once, or from the end of the
// blocking job it started, so that no worker waits for a download, an
// installation or a digest.
#include "commun/appel.hpp"
#include "commun/application.hpp"

namespace zelto {

void corps_prechauffer(Application& application, Appel& appel);
void corps_choisir_moteur(Application& application, Appel& appel);
void corps_installer_moteur(Application& application, Appel& appel);
void corps_choisir_modele(Application& application, Appel& appel);
void corps_telecharger_modele(Application& application, Appel& appel);
void corps_verifier_modele(Application& application, Appel& appel);

}  // namespace zelto
