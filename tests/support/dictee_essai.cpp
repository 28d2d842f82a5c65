/*
 * Gives dictation tests a controlled engine, sound configuration and clock-free ways to follow a
 * recording. BancDictee lays out the folders and installs the fake engine, which tests then steer
 * through files placed beside it. The waiting helpers share attendre_que, which polls until a
 * condition holds or time runs out. ReveilCapture and octets_lus learn the state of threads and
 * processes from /proc, so the observed code needs no hooks. ReveilCapture must be built before
 * the stream opens, then asked about the start, then about the release.
 */
#include "support/dictee_essai.hpp"

#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "dictee/dictee.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto::test {

// The script finds its files through its own path, so it must be started by a path that contains a
// slash. A missing counter reads as 0, which makes the first run number 1. The hold loop makes 500
// turns of 0.02 s, which gives the ten-second limit.
const char* const MOTEUR_FACTICE = R"SH(d=${0%/*}
while [ $# -gt 0 ]; do
  case "$1" in -f) f=$2; shift ;; esac
  shift
done
k=$(( $(cat "$d/compteur" 2>/dev/null || echo 0) + 1 ))
echo "$k" > "$d/compteur"
printf '%s\n' "$f" >> "$d/audios"
cp "$f" "$d/copie-$k.wav"
i=0
while [ -e "$d/retenir-$k" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i + 1)); done
if [ -f "$d/sortie-$k" ]; then cat "$d/sortie-$k"; elif [ -f "$d/sortie" ]; then cat "$d/sortie"; fi
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)SH";

namespace {

// An asym PCM pairs separate definitions for capture and playback, so `sortie` can replace the
// playback half without touching the microphone.
std::string configuration_alsa(const std::string& sortie) {
  return "pcm.!default { type asym\n"
         "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"@DOSSIER@/micro.raw\" }\n"
         "  playback.pcm " +
         (sortie.empty() ? "{ type file slave.pcm \"null\" file \"@DOSSIER@/joue_%r_%c_%f.raw\" format \"raw\" }"
                         : sortie) +
         "\n}\n";
}

}  // namespace

// The order of the members matters: `tmpdir` needs the path of `temporaire`, and is destroyed
// first, so TMPDIR is restored before its folder is removed.
BancDictee::BancDictee(const std::string& sortie)
    : alsa(configuration_alsa(sortie)), tmpdir("TMPDIR", temporaire.chemin().string()) {
  donnees.installer_moteur(MOTEUR_FACTICE);
  donnees.creer_modele("ggml-small.bin", 10);
}

// Each call starts again from the defaults, so a change made by an earlier call is lost unless
// `modifier` repeats it.
void BancDictee::regler(const std::function<void(Reglages&)>& modifier) {
  Reglages reglages;
  modifier(reglages);
  if (!enregistrer_reglages(reglages)) throw std::runtime_error("settings not saved");
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// delay. `delai` does not interrupt a condition that blocks.
bool attendre_que(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
  const auto limite = std::chrono::steady_clock::now() + delai;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool attendre_echantillons(Application& application, std::size_t nombre) {
  std::shared_ptr<TamponAudio> tampon;
  {
    auto en_cours = application.etat<EnCours>().verrouiller();
    if (en_cours.inutilisable() || !en_cours->has_value()) return false;
    // The shared handle keeps the buffer alive if the recording ends during the wait.
    tampon = (*en_cours)->tampon;
  }
  return attendre_que([&] { return tampon->nombre() >= nombre; });
}

namespace {

std::set<int> eventfds_ouverts() {
  std::set<int> fds;
  for (const auto& entree : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code erreur;
    // A descriptor closed since the listing gives an error and an empty path, so it is left out
    // instead of throwing.
    if (std::filesystem::read_symlink(entree.path(), erreur) == "anon_inode:[eventfd]")
      fds.insert(std::stoi(entree.path().filename().string()));
  }
  return fds;
}

// What the eventfd holds, read from the kernel's description without taking
// it; nothing once it is closed.
std::optional<std::uint64_t> compte_eventfd(int fd) {
  std::ifstream description("/proc/self/fdinfo/" + std::to_string(fd));
  // The kernel prints the count in hexadecimal, after a 14-character label: "a" means 10.
  for (std::string ligne; std::getline(description, ligne);)
    if (ligne.starts_with("eventfd-count:")) return std::stoull(ligne.substr(14), nullptr, 16);
  return std::nullopt;
}

}  // namespace

ReveilCapture::ReveilCapture() : avant_(eventfds_ouverts()) {}

bool ReveilCapture::attendre_demarrage() {
  // If 5 was open before and 5 and 9 are open now, only 9 is kept as the stream's.
  for (const int fd : eventfds_ouverts())
    if (!avant_.contains(fd)) flux_.insert(fd);
  if (flux_.empty()) return false;
  return attendre_que([&] {
    for (const int fd : flux_)
      if (compte_eventfd(fd).value_or(0) != 0) return false;
    return true;
  });
}

bool ReveilCapture::attendre_liberation(const std::future<void>& arret) {
  return attendre_que([&] {
    // Tested first because a finished stop may have closed the eventfds, whose counts would then
    // never show the release. The future must come from a task already running: a deferred one
    // never becomes ready.
    if (arret.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
    for (const int fd : flux_)
      if (compte_eventfd(fd).value_or(0) != 0) return true;
    return false;
  });
}

// The link text is compared with `fichier` as it stands, so pass an absolute path without symbolic
// links. A position of 6400 means 3200 samples of 16 bits.
long long octets_lus(pid_t pid, const std::filesystem::path& fichier) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code erreur;
  for (const auto& fd : std::filesystem::directory_iterator(fds, erreur)) {
    if (std::filesystem::read_symlink(fd.path(), erreur) != fichier) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    std::string cle;
    long long position = -1;
    while (info >> cle)
      if (cle == "pos:" && info >> position) return position;
  }
  return -1;
}

std::vector<std::int16_t> echantillons_wav(const std::filesystem::path& chemin) {
  const auto octets = lire(chemin);
  std::vector<std::int16_t> echantillons;
  // Bytes are joined low first, and made unsigned so that the low one cannot spread its sign: FE
  // FF gives -2. A lone last byte is ignored, and a file with no data gives an empty list.
  for (std::size_t i = 44; i + 1 < octets.size(); i += 2)
    echantillons.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(octets[i]) |
                                                     static_cast<std::uint8_t>(octets[i + 1]) << 8));
  return echantillons;
}

}  // namespace zelto::test
