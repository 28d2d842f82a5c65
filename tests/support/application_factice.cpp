/*
 * Stands in for the desktop shell: it records what the program asks of it and runs its background
 * jobs on real threads. Each recorded action goes to a list of its own kind, and many also go to
 * one journal, which gives their order across kinds. One mutex guards the records, the failure
 * settings and the job count, since tests and jobs use them at the same time. A test sets up
 * failures first, runs the code, waits with attendre_taches, then reads the records.
 */
#include "support/application_factice.hpp"

#include <stdexcept>

#include "dictee/affichage.hpp"
#include "dictee/dictee.hpp"
#include "dictee/travail.hpp"
#include "modeles/telechargement.hpp"
#include "moteur/installation.hpp"
#include "plateforme/gtk/clavier.hpp"

namespace zelto::test {

namespace {

const char* nom_etat(EtatIcone etat) {
  switch (etat) {
    case EtatIcone::Pret: return "Pret";
    case EtatIcone::Enregistrement: return "Enregistrement";
    case EtatIcone::TranscriptionEnCours: return "TranscriptionEnCours";
  }
  // Reached for a value outside the enumeration; the switch has no default.
  return "?";
}

}  // namespace

class ApplicationFactice::ClavierEnregistreur : public SimulateurClavier {
 public:
  explicit ClavierEnregistreur(ApplicationFactice& application) : application_(application) {}
  // The journal thus shows when a keyboard was released, relative to the text typed. The
  // application must outlive the keyboard.
  ~ClavierEnregistreur() override {
    std::lock_guard verrou(application_.mutex_);
    application_.journal_.push_back("fin-clavier");
  }
  std::expected<void, std::string> taper(std::string_view texte) override {
    std::lock_guard verrou(application_.mutex_);
    // Ranks start at 1 and failed calls count too. With rank 2, the first text is recorded, the
    // second is refused without a trace, and the third goes through again.
    if (++application_.appels_saisie_ == application_.rang_echec_saisie_)
      return std::unexpected(application_.echec_saisie_);
    application_.saisies_.push_back({std::string(texte), std::chrono::steady_clock::now()});
    application_.journal_.push_back("saisie:" + std::string(texte));
    return {};
  }

 private:
  ApplicationFactice& application_;
};

ApplicationFactice::ApplicationFactice() {
  gerer<Interruptions>();
  gerer<TelechargementsEnCours>();
  gerer<EmpreintesSuspendues>();
  gerer<InstallationsEnCours>();
  gerer<EnCours>();
  gerer<OrdreSaisie>();
  gerer<SuiviAffichage>();
}

// Waiting first lets running jobs launch others, whose threads then also land in the list to be
// joined.
ApplicationFactice::~ApplicationFactice() {
  attendre_taches();
  std::vector<std::thread> fils;
  {
    // The threads are taken out under the lock but joined without it, because a job needs this
    // mutex to end.
    std::lock_guard verrou(mutex_);
    fils.swap(fils_);
  }
  for (auto& f : fils) f.join();
}

std::expected<void, std::string> ApplicationFactice::emettre(std::string_view evenement, std::string charge_json) {
  std::lock_guard verrou(mutex_);
  // A simulated failure returns before anything is recorded, so the journal lists accepted events
  // only.
  if (!echec_evenements_.empty()) return std::unexpected(echec_evenements_);
  // The journal entry copies the payload, so it must come before the line that moves it away.
  journal_.push_back("evenement:" + std::string(evenement) + ":" + charge_json);
  evenements_.push_back({std::string(evenement), std::move(charge_json)});
  return {};
}

std::expected<void, std::string> ApplicationFactice::definir_etat_icone(EtatIcone etat) {
  std::lock_guard verrou(mutex_);
  etats_.push_back(etat);
  journal_.push_back(std::string("icone:") + nom_etat(etat));
  return {};
}

std::expected<void, std::string> ApplicationFactice::definir_libelle_dictee(std::string_view libelle) {
  std::lock_guard verrou(mutex_);
  libelles_.emplace_back(libelle);
  journal_.push_back("libelle:" + std::string(libelle));
  return {};
}

void ApplicationFactice::montrer_fenetre() {
  std::lock_guard verrou(mutex_);
  ++fenetres_;
}

void ApplicationFactice::quitter(int statut) {
  std::lock_guard verrou(mutex_);
  sorties_.push_back(statut);
}

std::expected<void, std::string> ApplicationFactice::ecrire_presse_papiers(std::string texte) {
  std::lock_guard verrou(mutex_);
  if (!echec_presse_papiers_.empty()) return std::unexpected(echec_presse_papiers_);
  journal_.push_back("presse-papiers:" + texte);
  presse_papiers_.push_back(std::move(texte));
  return {};
}

std::expected<void, std::string> ApplicationFactice::notifier(std::string titre, std::string corps) {
  std::lock_guard verrou(mutex_);
  if (!echec_notifications_.empty()) return std::unexpected(echec_notifications_);
  journal_.push_back("notification:" + titre + ":" + corps);
  notifications_.emplace_back(std::move(titre), std::move(corps));
  return {};
}

void ApplicationFactice::lancer(std::function<void()> tache) {
  std::lock_guard verrou(mutex_);
  // Counted before the thread exists, so that a wait started right after lancer cannot miss the
  // job.
  ++taches_en_cours_;
  fils_.emplace_back([this, tache = std::move(tache)]() mutable {
    // An exception that left the thread's function would end the whole process.
    try {
      tache();
    } catch (...) {
    }
    // What the job holds (possibly the last share of a handle) goes before
    // the job counts as ended.
    tache = nullptr;
    // Taken after the job has run, so the job itself is free to call the recording methods, which
    // lock the same mutex.
    std::lock_guard fin(mutex_);
    --taches_en_cours_;
    fin_tache_.notify_all();
  });
}

void ApplicationFactice::executer_bloquant(std::function<void()> tache) {
  {
    // The block releases the mutex before lancer takes it again. The failure is thrown to the
    // caller, and the job is then never started.
    std::lock_guard verrou(mutex_);
    if (!echec_execution_bloquante_.empty()) throw std::runtime_error(echec_execution_bloquante_);
  }
  lancer(std::move(tache));
}
// Has no simulated failure, unlike the blocking variant.
void ApplicationFactice::executer_async(std::function<void()> tache) { lancer(std::move(tache)); }

std::expected<std::unique_ptr<SimulateurClavier>, std::string> ApplicationFactice::creer_simulateur_clavier() {
  {
    std::lock_guard verrou(mutex_);
    // Without simulation the real XTest keyboard is created, outside the lock. A simulated failure
    // leaves no "clavier" entry in the journal.
    if (clavier_simule_) {
      if (!echec_creation_clavier_.empty()) return std::unexpected(echec_creation_clavier_);
      journal_.push_back("clavier");
      return std::make_unique<ClavierEnregistreur>(*this);
    }
  }
  return creer_simulateur_xtest();
}

void ApplicationFactice::attendre_taches() {
  std::unique_lock verrou(mutex_);
  // Returns at once when no job is running. A job must not call this: it is itself counted and
  // would wait for its own end.
  fin_tache_.wait(verrou, [this] { return taches_en_cours_ == 0; });
}

int ApplicationFactice::taches_en_cours() {
  std::lock_guard verrou(mutex_);
  return taches_en_cours_;
}

// Like the other readers below, returns a copy made under the lock, so the test can go through it
// while jobs add more.
std::vector<ApplicationFactice::Evenement> ApplicationFactice::evenements() {
  std::lock_guard verrou(mutex_);
  return evenements_;
}
std::vector<EtatIcone> ApplicationFactice::etats_icone() {
  std::lock_guard verrou(mutex_);
  return etats_;
}
std::vector<std::string> ApplicationFactice::libelles() {
  std::lock_guard verrou(mutex_);
  return libelles_;
}
std::vector<std::string> ApplicationFactice::presse_papiers() {
  std::lock_guard verrou(mutex_);
  return presse_papiers_;
}
std::vector<std::pair<std::string, std::string>> ApplicationFactice::notifications() {
  std::lock_guard verrou(mutex_);
  return notifications_;
}
int ApplicationFactice::fenetres_montrees() {
  std::lock_guard verrou(mutex_);
  return fenetres_;
}
std::vector<int> ApplicationFactice::sorties() {
  std::lock_guard verrou(mutex_);
  return sorties_;
}
// The message is both the switch and the error returned: calls fail from now on, until an empty
// message restores them. The two setters below work the same way.
void ApplicationFactice::echouer_presse_papiers(std::string message) {
  std::lock_guard verrou(mutex_);
  echec_presse_papiers_ = std::move(message);
}
void ApplicationFactice::echouer_notifications(std::string message) {
  std::lock_guard verrou(mutex_);
  echec_notifications_ = std::move(message);
}
void ApplicationFactice::echouer_evenements(std::string message) {
  std::lock_guard verrou(mutex_);
  echec_evenements_ = std::move(message);
}
std::vector<std::string> ApplicationFactice::journal() {
  std::lock_guard verrou(mutex_);
  return journal_;
}
void ApplicationFactice::simuler_clavier() {
  std::lock_guard verrou(mutex_);
  clavier_simule_ = true;
}
std::vector<ApplicationFactice::Saisie> ApplicationFactice::saisies() {
  std::lock_guard verrou(mutex_);
  return saisies_;
}
void ApplicationFactice::echouer_creation_clavier(std::string message) {
  std::lock_guard verrou(mutex_);
  // Simulation is switched on as well, since the real keyboard's path never looks at this message.
  clavier_simule_ = true;
  echec_creation_clavier_ = std::move(message);
}
void ApplicationFactice::echouer_saisie(int rang, std::string message) {
  std::lock_guard verrou(mutex_);
  clavier_simule_ = true;
  // The rank is compared with a count kept for the application's whole life, across keyboards. A
  // rank that the count has already passed never fails.
  rang_echec_saisie_ = rang;
  echec_saisie_ = std::move(message);
}
void ApplicationFactice::echouer_execution_bloquante(std::string message) {
  std::lock_guard verrou(mutex_);
  // Read at the start of each executer_bloquant call; jobs already launched are not affected.
  echec_execution_bloquante_ = std::move(message);
}

}  // namespace zelto::test
