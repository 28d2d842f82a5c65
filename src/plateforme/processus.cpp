#include "plateforme/processus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "commun/systeme.hpp"

extern char** environ;

namespace zelto {

namespace {

struct Actions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  Actions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributs);
  }
  ~Actions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
  }
};

int attendre_fin(pid_t pid) {
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  return statut;
}

// What the keeper of a bounded child writes once everything it started has
// ended.
struct Rapport {
  int lance = 0;  // 1: `valeur` is the child's wait status; 0: the errno of its failed start
  int valeur = 0;
};

// Everything the keeper needs, made before the fork: between fork and exec a
// child of a threaded process may only make system calls.
struct Preparation {
  const char* programme;
  char* const* argv;
  char* const* envp;
  int sortie;  // write ends of the pipes
  int erreur;
  int rapport;
  pid_t parent;
};

// dup2 onto the same number would leave the close-on-exec flag on.
void placer(int fd, int cible) {
  if (fd == cible)
    ::fcntl(fd, F_SETFD, 0);
  else
    ::dup2(fd, cible);
}

// Kills the keeper's children, then the orphans that come to it as each of
// them dies, until it has none left. Without the kernel's list of children
// the orphans cannot be found, and they are left to run.
void finir_descendants() {
  std::array<char, 4096> liste;
  for (;;) {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t lus = ::read(fd, liste.data(), liste.size());
    ::close(fd);
    bool listes = false;
    pid_t pid = 0;
    for (ssize_t i = 0; i < lus; ++i) {
      if (liste[i] >= '0' && liste[i] <= '9') {
        pid = pid * 10 + (liste[i] - '0');
        continue;
      }
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        listes = true;
      }
      pid = 0;
    }
    // One that came between the list and the wait is listed next time round.
    int statut = 0;
    if (::waitpid(-1, &statut, listes ? 0 : WNOHANG) < 0 && errno != EINTR) return;
  }
}

// The child's wait status; a SIGTERM (the caller's stop, or its thread's end)
// kills the child's group first.
int attendre_enfant(pid_t enfant, const sigset_t& attendus) {
  for (;;) {
    int statut = 0;
    const pid_t fini = ::waitpid(enfant, &statut, WNOHANG);
    if (fini == enfant || (fini < 0 && errno != EINTR)) return statut;
    if (::sigwaitinfo(&attendus, nullptr) == SIGTERM) {
      ::kill(-enfant, SIGKILL);
      ::kill(enfant, SIGKILL);
      return attendre_fin(enfant);
    }
  }
}

// The keeper: leader of a session of its own and subreaper, so that every
// process the child starts stays below it, even one that leaves the child's
// group or session; once the child ends, it ends them all.
[[noreturn]] void garder(const Preparation& p) {
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaut, nullptr);
  sigset_t attendus;
  sigemptyset(&attendus);
  sigaddset(&attendus, SIGCHLD);
  sigaddset(&attendus, SIGTERM);
  ::sigprocmask(SIG_SETMASK, &attendus, nullptr);
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != p.parent) ::_exit(1);

  placer(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
  placer(p.sortie, 1);
  placer(p.erreur, 2);
  // The keeper never execs: the pipes of another run, started by another
  // thread meanwhile, would stay open here and hold that run until this one
  // ends. It keeps its own four descriptors alone.
  constexpr int RAPPORT = 3;
  if (p.rapport != RAPPORT) ::dup3(p.rapport, RAPPORT, O_CLOEXEC);
  ::close_range(RAPPORT + 1, ~0U, 0);
  Rapport rapport;
  int echec[2];
  pid_t enfant = -1;
  if (::pipe2(echec, O_CLOEXEC) != 0) {
    rapport.valeur = errno;
  } else {
    enfant = ::fork();
    if (enfant == 0) {
      ::setpgid(0, 0);
      sigset_t vide;
      sigemptyset(&vide);
      ::sigprocmask(SIG_SETMASK, &vide, nullptr);
      ::execve(p.programme, p.argv, p.envp);
      const int erreur = errno;
      (void)!::write(echec[1], &erreur, sizeof erreur);
      ::_exit(127);
    }
    if (enfant < 0) rapport.valeur = errno;
    ::close(echec[1]);
    if (enfant > 0) {
      ::setpgid(enfant, enfant);
      int erreur = 0;
      ssize_t lus;
      while ((lus = ::read(echec[0], &erreur, sizeof erreur)) < 0 && errno == EINTR) {
      }
      if (lus == sizeof erreur) {
        rapport.valeur = erreur;
      } else {
        rapport.lance = 1;
        rapport.valeur = attendre_enfant(enfant, attendus);
      }
      ::kill(-enfant, SIGKILL);
    }
  }
  finir_descendants();
  (void)!::write(RAPPORT, &rapport, sizeof rapport);
  ::_exit(0);
}

}  // namespace

std::vector<std::string> environnement_courant() {
  std::vector<std::string> variables;
  for (char** v = environ; v != nullptr && *v != nullptr; ++v) variables.emplace_back(*v);
  return variables;
}

std::expected<FinProcessus, std::string> executer_processus(const CommandeProcessus& commande,
                                                            std::optional<std::chrono::milliseconds> limite,
                                                            std::optional<std::size_t> plafond) {
  auto sortie = ouvrir_tuyau();
  if (!sortie) return std::unexpected(description_erreur(sortie.error()));
  auto erreur = ouvrir_tuyau();
  if (!erreur) return std::unexpected(description_erreur(erreur.error()));

  std::vector<char*> argv;
  const std::string programme = commande.programme.native();
  argv.push_back(const_cast<char*>(programme.c_str()));
  for (const auto& argument : commande.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : commande.environnement) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  const bool borne = limite.has_value();
  pid_t pid = -1;
  Descripteur rapport;
  if (borne) {
    auto tuyau = ouvrir_tuyau();
    if (!tuyau) return std::unexpected(description_erreur(tuyau.error()));
    const Preparation preparation{programme.c_str(),      argv.data(),           envp.data(), sortie->ecriture.get(),
                                  erreur->ecriture.get(), tuyau->ecriture.get(), ::getpid()};
    pid = ::fork();
    if (pid == 0) garder(preparation);
    if (pid < 0) return std::unexpected(description_erreur(errno));
    rapport = std::move(tuyau->lecture);
  } else {
    // An unbounded child stays in our process group and receives the
    // terminal's Ctrl+C with us.
    Actions a;
    posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&a.actions, sortie->ecriture.get(), 1);
    posix_spawn_file_actions_adddup2(&a.actions, erreur->ecriture.get(), 2);
    sigset_t vide, tous;
    sigemptyset(&vide);
    sigfillset(&tous);
    posix_spawnattr_setsigmask(&a.attributs, &vide);
    posix_spawnattr_setsigdefault(&a.attributs, &tous);
    posix_spawnattr_setflags(&a.attributs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int echec = ::posix_spawn(&pid, programme.c_str(), &a.actions, &a.attributs, argv.data(), envp.data());
    if (echec != 0) return std::unexpected(description_erreur(echec));
  }
  sortie->ecriture.fermer();
  erreur->ecriture.fermer();

  const auto echeance = std::chrono::steady_clock::now() + limite.value_or(std::chrono::milliseconds(0));
  // Milliseconds left before the limit, rounded up; -1 (no limit) for poll.
  auto reste = [&]() -> long long {
    if (!borne) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now()).count();
    return std::clamp<long long>(ms, 0, 1 << 30);
  };
  FinProcessus fin;
  std::array<pollfd, 2> fds{{{sortie->lecture.get(), POLLIN, 0}, {erreur->lecture.get(), POLLIN, 0}}};
  std::array<std::string*, 2> cibles{&fin.sortie, &fin.erreur};
  std::array<char, 65536> tampon;
  // A bounded child's outputs stay open in its keeper until all it started
  // has ended: their end is the run's end. Past the cap, the child is ended
  // and the outputs are read to their end, what passes the cap dropped.
  int ouverts = 2;
  while (ouverts > 0) {
    const long long attente = reste();
    if (attente == 0) {
      fin.delai_depasse = !fin.tronque;
      break;
    }
    const int prets = ::poll(fds.data(), fds.size(), static_cast<int>(attente));
    if (prets < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const bool deja_tronque = fin.tronque;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t lus = ::read(fds[i].fd, tampon.data(), tampon.size());
      if (lus > 0) {
        std::size_t garde = static_cast<std::size_t>(lus);
        if (plafond) garde = std::min(garde, *plafond - std::min(*plafond, cibles[i]->size()));
        cibles[i]->append(tampon.data(), garde);
        fin.tronque = fin.tronque || garde < static_cast<std::size_t>(lus);
      } else if (lus == 0 || errno != EINTR) {
        fds[i].fd = -1;  // its owner closes it
        --ouverts;
      }
    }
    if (fin.tronque && !deja_tronque) ::kill(pid, borne ? SIGTERM : SIGKILL);
  }
  if (fin.delai_depasse) ::kill(pid, borne ? SIGTERM : SIGKILL);

  int statut = attendre_fin(pid);
  if (borne) {
    Rapport lu;
    ssize_t lus;
    while ((lus = ::read(rapport.get(), &lu, sizeof lu)) < 0 && errno == EINTR) {
    }
    // No report: the keeper itself was killed, and its status tells how.
    if (lus == sizeof lu) {
      if (!lu.lance) return std::unexpected(description_erreur(lu.valeur));
      statut = lu.valeur;
    }
  }
  if (WIFSIGNALED(statut)) {
    fin.signale = true;
    fin.code = WTERMSIG(statut);
  } else {
    fin.code = WEXITSTATUS(statut);
  }
  return fin;
}

}  // namespace zelto
