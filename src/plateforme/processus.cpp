#include "plateforme/processus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

}  // namespace

std::vector<std::string> environnement_courant() {
  std::vector<std::string> variables;
  for (char** v = environ; v != nullptr && *v != nullptr; ++v) variables.emplace_back(*v);
  return variables;
}

std::expected<FinProcessus, std::string> executer_processus(const CommandeProcessus& commande,
                                                            std::optional<std::chrono::milliseconds> limite) {
  auto sortie = ouvrir_tuyau();
  if (!sortie) return std::unexpected(description_erreur(sortie.error()));
  auto erreur = ouvrir_tuyau();
  if (!erreur) return std::unexpected(description_erreur(erreur.error()));

  Actions a;
  posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&a.actions, sortie->ecriture.get(), 1);
  posix_spawn_file_actions_adddup2(&a.actions, erreur->ecriture.get(), 2);
  short drapeaux = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  posix_spawnattr_setsigmask(&a.attributs, &vide);
  posix_spawnattr_setsigdefault(&a.attributs, &tous);
  // A bounded child gets a process group of its own, so that the kill at the
  // limit reaches whatever it started. An unbounded one stays in ours and
  // receives the terminal's Ctrl+C with us.
  if (limite) {
    drapeaux |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&a.attributs, 0);
  }
  posix_spawnattr_setflags(&a.attributs, drapeaux);

  std::vector<char*> argv;
  const std::string programme = commande.programme.native();
  argv.push_back(const_cast<char*>(programme.c_str()));
  for (const auto& argument : commande.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : commande.environnement) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int echec = ::posix_spawn(&pid, programme.c_str(), &a.actions, &a.attributs, argv.data(), envp.data());
  sortie->ecriture.fermer();
  erreur->ecriture.fermer();
  if (echec != 0) return std::unexpected(description_erreur(echec));

  const bool borne = limite.has_value();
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
  int ouverts = 2;
  while (ouverts > 0) {
    const long long attente = reste();
    if (attente == 0) {
      fin.delai_depasse = true;
      break;
    }
    const int prets = ::poll(fds.data(), fds.size(), static_cast<int>(attente));
    if (prets < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t lus = ::read(fds[i].fd, tampon.data(), tampon.size());
      if (lus > 0) {
        cibles[i]->append(tampon.data(), static_cast<std::size_t>(lus));
      } else if (lus == 0 || errno != EINTR) {
        fds[i].fd = -1;  // its owner closes it
        --ouverts;
      }
    }
  }
  // The outputs may close before the child ends: the limit holds for its end too.
  if (borne && !fin.delai_depasse) {
    const Descripteur pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.valide()) {
      for (;;) {
        const long long attente = reste();
        if (attente == 0) {
          fin.delai_depasse = true;
          break;
        }
        pollfd fin_enfant{pidfd.get(), POLLIN, 0};
        const int pret = ::poll(&fin_enfant, 1, static_cast<int>(attente));
        if (pret > 0 || (pret < 0 && errno != EINTR)) break;
      }
    }
  }
  if (fin.delai_depasse) ::kill(-pid, SIGKILL);

  const int statut = attendre_fin(pid);
  if (WIFSIGNALED(statut)) {
    fin.signale = true;
    fin.code = WTERMSIG(statut);
  } else {
    fin.code = WEXITSTATUS(statut);
  }
  return fin;
}

}  // namespace zelto
