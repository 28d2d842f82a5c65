#include "support/application_factice.hpp"

namespace zelto::test {

ApplicationFactice::~ApplicationFactice() {
  attendre_taches();
  std::vector<std::thread> fils;
  {
    std::lock_guard verrou(mutex_);
    fils.swap(fils_);
  }
  for (auto& f : fils) f.join();
}

std::expected<void, std::string> ApplicationFactice::emettre(std::string_view evenement, std::string charge_json) {
  std::lock_guard verrou(mutex_);
  if (!echec_evenements_.empty()) return std::unexpected(echec_evenements_);
  evenements_.push_back({std::string(evenement), std::move(charge_json)});
  return {};
}

std::expected<void, std::string> ApplicationFactice::definir_etat_icone(EtatIcone etat) {
  std::lock_guard verrou(mutex_);
  etats_.push_back(etat);
  return {};
}

std::expected<void, std::string> ApplicationFactice::definir_libelle_dictee(std::string_view libelle) {
  std::lock_guard verrou(mutex_);
  libelles_.emplace_back(libelle);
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
  presse_papiers_.push_back(std::move(texte));
  return {};
}

std::expected<void, std::string> ApplicationFactice::notifier(std::string titre, std::string corps) {
  std::lock_guard verrou(mutex_);
  if (!echec_notifications_.empty()) return std::unexpected(echec_notifications_);
  notifications_.emplace_back(std::move(titre), std::move(corps));
  return {};
}

void ApplicationFactice::lancer(std::function<void()> tache) {
  std::lock_guard verrou(mutex_);
  ++taches_en_cours_;
  fils_.emplace_back([this, tache = std::move(tache)] {
    try {
      tache();
    } catch (...) {
    }
    std::lock_guard verrou(mutex_);
    --taches_en_cours_;
    fin_tache_.notify_all();
  });
}

void ApplicationFactice::executer_bloquant(std::function<void()> tache) { lancer(std::move(tache)); }
void ApplicationFactice::executer_async(std::function<void()> tache) { lancer(std::move(tache)); }

void ApplicationFactice::attendre_taches() {
  std::unique_lock verrou(mutex_);
  fin_tache_.wait(verrou, [this] { return taches_en_cours_ == 0; });
}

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

}  // namespace zelto::test
