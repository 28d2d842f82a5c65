#include "reglages/acces_fichiers.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"

namespace zelto {

namespace {

using Travail = std::move_only_function<void()>;

// Started at the first write, so that a run that never writes has no thread.
// Never destroyed: a job still running at the program's exit must not find
// its queue gone, and a frozen disk must not hold the exit; what must reach
// the disk first is waited for by attendre_ecritures.
class FileEcriture {
 public:
  FileEcriture() {
    // A child forked without exec has no writer thread: it starts its own,
    // with none of its parent's jobs, and never finds the lock held by a
    // thread that it does not have.
    instance_ = this;
    ::pthread_atfork([] { instance_->mutex_.lock(); }, [] { instance_->mutex_.unlock(); },
                     [] { instance_->apres_fork(); });
  }

  void ajouter(Travail travail) {
    std::lock_guard verrou(mutex_);
    if (!demarre_) {
      std::thread fil([this] { tourner(); });
      id_fil_ = fil.get_id();
      fil.detach();
      demarre_ = true;
    }
    travaux_.push_back(std::move(travail));
    ++mis_en_file_;
    travail_arrive_.notify_one();
  }

  void attendre() {
    if (sur_fil()) return;
    std::unique_lock verrou(mutex_);
    const std::uint64_t cible = mis_en_file_;
    travail_fini_.wait(verrou, [&] { return finis_ >= cible; });
  }

  bool sur_fil() const noexcept { return std::this_thread::get_id() == id_fil_.load(); }

 private:
  void tourner() {
    std::unique_lock verrou(mutex_);
    for (;;) {
      travail_arrive_.wait(verrou, [&] { return !travaux_.empty(); });
      Travail travail = std::move(travaux_.front());
      travaux_.pop_front();
      verrou.unlock();
      try {
        travail();
      } catch (...) {
        ligne_exception("écriture");
      }
      travail = nullptr;  // what it holds (an answer channel) goes before the next
      verrou.lock();
      ++finis_;
      travail_fini_.notify_all();
    }
  }

  void apres_fork() {
    // The parent's jobs are its own to run; what they hold (answer channels)
    // must not be released here either.
    (void)new std::deque<Travail>(std::move(travaux_));
    travaux_.clear();
    finis_ = mis_en_file_;
    demarre_ = false;
    id_fil_ = std::thread::id();
    // The parent's writer thread may have been waiting on them: afresh, so
    // that no waiter that this process does not have takes a wake-up.
    new (&travail_arrive_) std::condition_variable;
    new (&travail_fini_) std::condition_variable;
    mutex_.unlock();
  }

  static FileEcriture* instance_;

  std::mutex mutex_;
  std::condition_variable travail_arrive_;
  std::condition_variable travail_fini_;
  std::deque<Travail> travaux_;
  std::uint64_t mis_en_file_ = 0;
  std::uint64_t finis_ = 0;
  bool demarre_ = false;
  std::atomic<std::thread::id> id_fil_;
};

FileEcriture* FileEcriture::instance_ = nullptr;

FileEcriture& file_ecriture() {
  static FileEcriture* const file = new FileEcriture;
  return *file;
}

constexpr std::string_view MARQUE_ORDRE_UTF8 = "\xEF\xBB\xBF";

}  // namespace

LectureJson lire_fichier_json(const std::filesystem::path& chemin) {
  auto contenu = lire_fichier_borne(chemin, TAILLE_MAX_FICHIER_JSON);
  if (!contenu) {
    if (!contenu.error().trop_grand) return {};
    return {LectureJson::Issue::Indechiffrable, {}, fmt::format("file larger than {} bytes", TAILLE_MAX_FICHIER_JSON)};
  }
  // UTF-16 or UTF-32 from an editor: the user's settings all the same.
  if (!utf8_valide(*contenu)) return {LectureJson::Issue::Indechiffrable, {}, "file is not valid UTF-8"};
  // Some editors start their UTF-8 files with a byte-order mark.
  if (contenu->starts_with(MARQUE_ORDRE_UTF8)) contenu->erase(0, MARQUE_ORDRE_UTF8.size());
  return {LectureJson::Issue::Texte, std::move(*contenu), {}};
}

std::expected<void, std::string> mettre_de_cote(const std::filesystem::path& chemin,
                                                const std::filesystem::path& mis_de_cote) {
  if (::rename(chemin.c_str(), mis_de_cote.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(description_erreur(errno));
  return {};
}

void mettre_en_file_ecriture(std::move_only_function<void()> travail) { file_ecriture().ajouter(std::move(travail)); }

bool sur_fil_ecriture() { return file_ecriture().sur_fil(); }

void attendre_ecritures() { file_ecriture().attendre(); }

}  // namespace zelto
