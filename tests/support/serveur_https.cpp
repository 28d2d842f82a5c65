/*
 * Runs a Python HTTPS server as a child process for the lifetime of one object. The constructor
 * makes a key and certificate, starts the script and blocks until it prints its port, which url
 * then builds on. After that the two sides share files: the script serves one folder and logs
 * requests as JSON lines in a journal, which requetes parses and oublier_requetes empties.
 */
#include "support/serveur_https.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commun/systeme.hpp"

extern char** environ;

namespace zelto::test {

ServeurHttps::ServeurHttps()
    : fichiers_(dossier_ / "fichiers"), certificat_(dossier_ / "certificat.pem"), journal_(dossier_ / "journal") {
  std::filesystem::create_directory(fichiers_);
  ecrire(journal_, "");
  const auto cle = dossier_ / "cle.pem";
  const auto openssl = executer({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                 cle.string(), "-out", certificat_.string()});
  if (openssl.statut != 0) throw std::runtime_error("openssl: " + openssl.erreur);

  auto tube = ouvrir_tuyau();
  if (!tube) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe on which it announces its port; its standard
  // error stays that of the test.
  posix_spawn_file_actions_adddup2(&actions, tube->ecriture.get(), 1);
  const std::vector<std::string> arguments = {"/usr/bin/python3",
                                              (outils_test() / "serveur_https.py").string(),
                                              "--dossier",
                                              fichiers_.string(),
                                              "--certificat",
                                              certificat_.string(),
                                              "--cle",
                                              cle.string(),
                                              "--journal",
                                              journal_.string()};
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int erreur = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a child that dies early shows as end of file
  // below instead of costing the full 20 seconds.
  tube->ecriture.fermer();
  if (erreur != 0) throw std::runtime_error(std::string("posix_spawn python3: ") + std::strerror(erreur));
  std::string ligne;
  pollfd fd{tube->lecture.get(), POLLIN, 0};
  // The line may come in pieces, so reading goes on until a newline, an error, end of file or 20
  // seconds of silence.
  while (ligne.find('\n') == std::string::npos) {
    if (::poll(&fd, 1, 20000) <= 0) break;
    char tampon[64];
    const ssize_t n = ::read(tube->lecture.get(), tampon, sizeof tampon);
    if (n <= 0) break;
    ligne.append(tampon, static_cast<std::size_t>(n));
  }
  tube->lecture.fermer();
  // "43211\n" gives 43211, as atoi stops at the newline. Empty or non-numeric output gives 0,
  // which counts as a failed start.
  port_ = std::atoi(ligne.c_str());
  if (port_ <= 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("serveur_https.py did not start");
  }
}

ServeurHttps::~ServeurHttps() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, and does so before the members are destroyed, so the folder is
    // removed once the server has gone. A wait interrupted by a signal is resumed.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string ServeurHttps::url(const std::string& chemin) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + chemin;
}

std::vector<ServeurHttps::Requete> ServeurHttps::requetes() const {
  std::vector<Requete> liste;
  std::ifstream flux(journal_);
  std::string ligne;
  while (std::getline(flux, ligne)) {
    if (ligne.empty()) continue;
    const auto objet = nlohmann::json::parse(ligne);
    Requete r{objet.at("chemin").get<std::string>(), std::nullopt};
    // The key has to be present even without the header: null stands for that case, while a
    // missing key makes `at` throw.
    if (!objet.at("range").is_null()) r.plage = objet.at("range").get<std::string>();
    liste.push_back(std::move(r));
  }
  return liste;
}

// Later calls to requetes then list just what was logged after this point.
void ServeurHttps::oublier_requetes() { ecrire(journal_, ""); }

}  // namespace zelto::test
