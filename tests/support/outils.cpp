/*
 * Holds the general tools of the tests: scoped changes to the system, file access, process
 * launching and a few probes. The scoped types make their change in the constructor and undo it in
 * the destructor, so objects that depend on one another must be destroyed in reverse order.
 * executer runs a program with its three standard streams on pipes and collects its output and
 * status; pixel is built on it. File and launch errors throw, while the destructors ignore
 * failures to clean up.
 */
#include "support/outils.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/fs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "commun/systeme.hpp"

extern char** environ;

namespace zelto::test {

// mkdtemp replaces the six X in the string itself, so `modele` holds the real path afterwards. An
// empty TMPDIR counts as unset.
DossierTemporaire::DossierTemporaire() {
  const char* base = std::getenv("TMPDIR");
  std::string modele = std::string(base && *base ? base : "/tmp") + "/zelto-test-XXXXXX";
  if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
  std::error_code erreur;
  // Tests make folders read-only; give write access back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(chemin_, erreur);
       !erreur && it != std::filesystem::recursive_directory_iterator(); it.increment(erreur)) {
    // Access is restored before the iterator advances, which is when it opens this folder to go
    // down into it. Links are skipped because the change would follow them to a target outside the
    // tree.
    if (it->is_directory(erreur) && !it->is_symlink(erreur))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   erreur);
  }
  // The walk visits the contents but not the top folder, which needs write access too before its
  // entries can be removed.
  std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, erreur);
  std::filesystem::remove_all(chemin_, erreur);
}

VariableTemporaire::VariableTemporaire(std::string nom, std::optional<std::string> valeur) : nom_(std::move(nom)) {
  // Copied at once, since setenv may invalidate the pointer that getenv returned. An absent value
  // stays distinct from an empty one, so the destructor knows whether to unset the variable.
  if (const char* ancienne = std::getenv(nom_.c_str())) ancienne_ = ancienne;
  if (valeur)
    ::setenv(nom_.c_str(), valeur->c_str(), 1);
  else
    ::unsetenv(nom_.c_str());
}

// Nested changes unwind in reverse: from "a", an outer "b" and an inner "c", the inner object
// restores "b" and the outer one "a".
VariableTemporaire::~VariableTemporaire() {
  if (ancienne_)
    ::setenv(nom_.c_str(), ancienne_->c_str(), 1);
  else
    ::unsetenv(nom_.c_str());
}

ChargeProcesseur::ChargeProcesseur() {
  const long coeurs = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, hence at least one thread.
  for (long i = 0; i < std::max(coeurs, 1L); ++i)
    fils_.emplace_back([this] {
      std::uint64_t x = 1;
      while (!arret_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1442695040888963407u;
      // The volatile copy uses the result, so the compiler cannot drop the arithmetic and leave a
      // lighter loop.
      volatile std::uint64_t garde = x;
      (void)garde;
    });
}

ChargeProcesseur::~ChargeProcesseur() {
  arret_.store(true);
  for (auto& f : fils_) f.join();
}

// Replaces any earlier content; the parent folder must exist. The stream is closed on return, so a
// script written here can be executed afterwards.
void ecrire(const std::filesystem::path& chemin, const std::string& contenu) {
  std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
  if (!flux) throw std::runtime_error("cannot write " + chemin.string());
  flux << contenu;
}

int lier_boucle_locale(int socket) {
  // The kernel hands out ports from the ephemeral range to bind(0) and to
  // every outgoing connection, and WebKitWebDriver picks its browser's
  // inspector port there by binding and closing one: a test listener placed
  // by the kernel could take it before the browser does, and the session
  // would never start. Our listeners take a port below that range instead.
  int debut = 32768;
  // If the file cannot be opened, `debut` keeps 32768, and ports are drawn from 20768 to 32767.
  // The floor of 1024 avoids privileged ports; a range that starts there leaves no candidate and
  // ends in the exception.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> debut;
  const int bas = std::max(1024, debut - 12000);
  std::mt19937 alea(std::random_device{}());
  for (int essai = 0; essai < 1000 && bas < debut; ++essai) {
    const int port = std::uniform_int_distribution<int>(bas, debut - 1)(alea);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    adresse.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) return port;
    // Only a taken port is worth another draw; any other error would come back with each one.
    if (errno != EADDRINUSE) break;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

std::string lire(const std::filesystem::path& chemin) {
  std::ifstream flux(chemin, std::ios::binary);
  if (!flux) throw std::runtime_error("cannot read " + chemin.string());
  std::ostringstream tampon;
  tampon << flux.rdbuf();
  return tampon.str();
}

// Matches any part of the environment, so "A=1" also finds "A=10": use a distinctive text. The
// kernel shows the environment given when the program started, so a variable set later with setenv
// does not normally appear.
std::vector<int> processus_marques(const std::string& texte) {
  std::vector<int> trouves;
  std::error_code erreur;
  for (const auto& entree : std::filesystem::directory_iterator("/proc", erreur)) {
    const std::string nom = entree.path().filename();
    if (nom.empty() || !std::ranges::all_of(nom, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::stoi(nom);
    // The test process may carry the marker itself, having set it for its children.
    if (pid == ::getpid()) continue;
    // A process that ended meanwhile, or another user's, has nothing to read.
    std::ifstream flux(entree.path() / "environ", std::ios::binary);
    std::ostringstream environnement;
    environnement << flux.rdbuf();
    if (environnement.str().find(texte) != std::string::npos) trouves.push_back(pid);
  }
  return trouves;
}

ResultatProcessus executer(const std::vector<std::string>& arguments,
                           const std::optional<std::map<std::string, std::string>>& environnement,
                           const std::string& entree, const std::optional<std::filesystem::path>& dossier) {
  auto tube_entree = ouvrir_tuyau(), tube_sortie = ouvrir_tuyau(), tube_erreur = ouvrir_tuyau();
  if (!tube_entree || !tube_sortie || !tube_erreur) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tube_entree->lecture.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, tube_sortie->ecriture.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, tube_erreur->ecriture.get(), 2);
  if (dossier) posix_spawn_file_actions_addchdir_np(&actions, dossier->c_str());

  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (environnement) {
    for (const auto& [nom, valeur] : *environnement) variables.push_back(nom + "=" + valeur);
    // Pointers are taken only once `variables` is complete, because growing the vector would move
    // its strings. An empty map gives the child an empty environment, whereas no map passes on
    // ours.
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
  }
  pid_t pid;
  const int erreur =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environnement ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends; while it held a write end, reading would
  // never reach the end of the output.
  tube_entree->lecture.fermer();
  tube_sortie->ecriture.fermer();
  tube_erreur->ecriture.fermer();
  // posix_spawnp returns its error number instead of setting errno.
  if (erreur != 0) throw std::runtime_error("posix_spawn " + arguments.front() + ": " + std::strerror(erreur));
  (void)ecrire_tout(tube_entree->ecriture.get(), entree.data(), entree.size());
  // Closing the pipe marks the end of the input, without which a program such as cat would wait
  // forever.
  tube_entree->ecriture.fermer();

  ResultatProcessus resultat;
  // Both outputs are watched together, so the child cannot block on a full error pipe while we
  // wait on the other.
  pollfd fds[2] = {{tube_sortie->lecture.get(), POLLIN, 0}, {tube_erreur->lecture.get(), POLLIN, 0}};
  std::string* cibles[2] = {&resultat.sortie, &resultat.erreur};
  int ouverts = 2;
  while (ouverts > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive without readable data; the read is still needed, as its 0 marks the
      // stream as ended.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char tampon[65536];
      const ssize_t n = ::read(fds[i].fd, tampon, sizeof tampon);
      if (n > 0) {
        cibles[i]->append(tampon, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the other stream goes on alone.
        fds[i].fd = -1;  // its owner closes it
        --ouverts;
      }
    }
  }
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 137.
  resultat.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
  return resultat;
}

std::filesystem::path binaire_zelto() { return ZELTO_BINAIRE; }
std::filesystem::path donnees_test() { return ZELTO_DONNEES_TEST; }
std::filesystem::path outils_test() { return ZELTO_OUTILS_TEST; }

namespace {

bool immuable(const std::filesystem::path& chemin, bool oui) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  const Descripteur fichier(::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fichier.valide()) return false;
  int drapeaux = 0;
  if (::ioctl(fichier.get(), FS_IOC_GETFLAGS, &drapeaux) != 0) return false;
  // The other flags are read first and written back, as the call replaces the whole set.
  drapeaux = oui ? (drapeaux | FS_IMMUTABLE_FL) : (drapeaux & ~FS_IMMUTABLE_FL);
  return ::ioctl(fichier.get(), FS_IOC_SETFLAGS, &drapeaux) == 0;
}

}  // namespace

// `pose` records whether the flag could be set, which takes a privilege and a filesystem that
// supports it. Tests need to look at it before relying on the protection, and the destructor
// clears the flag only if it was set.
Immuable::Immuable(std::filesystem::path c) : chemin(std::move(c)), pose(immuable(chemin, true)) {}

Immuable::~Immuable() {
  if (pose) immuable(chemin, false);
}

// ImageMagick prints the cropped pixel as text, and the first parenthesised triple is read:
// "(18,52,86)" gives {18, 52, 86}. Depth 8 keeps the channels between 0 and 255, so the -1 values
// returned without a match cannot be taken for a colour.
std::array<int, 3> pixel(const std::filesystem::path& image, int x, int y) {
  const auto r = executer({"convert", image.string(), "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                           "-depth", "8", "txt:-"});
  static const std::regex couleur(R"(\((\d+),(\d+),(\d+))");
  std::smatch m;
  if (!std::regex_search(r.sortie, m, couleur)) return {-1, -1, -1};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

}  // namespace zelto::test
