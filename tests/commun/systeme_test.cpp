// The file-descriptor owner and the write-all loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "commun/systeme.hpp"

namespace zelto::test {
namespace {

// Checks who closes a file descriptor and when, that the write loop delivers its bytes in order or
// returns the error number, and how such a number is worded for people. The tests use real
// descriptors, pipes and devices, and ask the kernel through `fcntl` whether a number is still
// open.
bool ouvert(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Throws because the ASSERT macros only work in functions that return void.
Tuyau tuyau(int drapeaux = 0) {
  auto ouvert = ouvrir_tuyau(drapeaux);
  if (!ouvert) throw std::system_error(ouvert.error(), std::generic_category(), "pipe2");
  return std::move(*ouvert);
}

TEST(Descripteur, UnSeulProprietaireFerme) {
  int fd = -1;
  {
    Descripteur premier(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = premier.get();
    ASSERT_TRUE(premier.valide());
    Descripteur second(std::move(premier));
    EXPECT_FALSE(premier.valide());
    EXPECT_EQ(second.get(), fd);
    Descripteur troisieme;
    troisieme = std::move(second);
    EXPECT_FALSE(second.valide());
    // Two moves later the descriptor is still open: neither emptied owner closed it. Only the end
    // of the block does.
    EXPECT_TRUE(ouvert(fd));
  }
  EXPECT_FALSE(ouvert(fd));
}

TEST(Descripteur, AffectationFermeLAncien) {
  Descripteur cible(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int ancien = cible.get();
  Descripteur source(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  const int nouveau = source.get();
  cible = std::move(source);
  EXPECT_FALSE(ouvert(ancien));
  EXPECT_EQ(cible.get(), nouveau);
  EXPECT_TRUE(ouvert(nouveau));
}

TEST(Descripteur, ReleaseLaisseOuvert) {
  int fd = -1;
  {
    Descripteur d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = d.release();
    EXPECT_FALSE(d.valide());
    // After `release` there is nothing left to close, and that counts as success.
    EXPECT_EQ(d.fermer(), 0);
  }
  EXPECT_TRUE(ouvert(fd));
  EXPECT_EQ(::close(fd), 0);
}

TEST(Descripteur, FermerDonneLeResultatUneFois) {
  Descripteur d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = d.get();
  EXPECT_EQ(d.fermer(), 0);
  EXPECT_FALSE(ouvert(fd));
  // The second call must not reach `close`, which would fail with EBADF or hit a descriptor that
  // had since reused the number.
  EXPECT_EQ(d.fermer(), 0);
}

// Empty but needed: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt the write.
void sur_signal(int) {}

// A slow reader that interrupts the writer after every read: the writer's
// calls come back short or with EINTR, and every byte must still arrive once,
// in order.
TEST(EcrireTout, ReprendApresInterruptionsEtEcrituresPartielles) {
  struct sigaction action {
  }, ancienne{};
  action.sa_handler = &sur_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the write comes back
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &ancienne), 0);

  // 4 MiB, far more than a pipe holds by default, so the writer has to block and can be
  // interrupted.
  std::string contenu(4 << 20, '\0');
  // 4096 * 7 is a multiple of 256, so without the second term all blocks of 4096 bytes would be
  // alike and a lost or swapped one could go unseen. With it, byte 0 is 0 and byte 4096 is 1.
  for (std::size_t i = 0; i < contenu.size(); ++i) contenu[i] = static_cast<char>(i * 7 + i / 4096);
  Tuyau tube = tuyau();
  std::expected<void, int> resultat;
  // Taken here because inside the lambda it would name the reader thread.
  const pthread_t ecrivain = pthread_self();
  std::string recu;
  std::thread lecteur([&] {
    char tampon[4096];
    for (;;) {
      const ssize_t n = ::read(tube.lecture.get(), tampon, sizeof tampon);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      recu.append(tampon, static_cast<std::size_t>(n));
      if (recu.size() < contenu.size()) pthread_kill(ecrivain, SIGUSR1);
    }
  });
  resultat = ecrire_tout(tube.ecriture.get(), contenu.data(), contenu.size());
  // Closing the write end lets the reader see the end of the data; without it `join` would wait
  // forever.
  tube.ecriture.fermer();
  lecteur.join();
  ::sigaction(SIGUSR1, &ancienne, nullptr);

  EXPECT_TRUE(resultat.has_value());
  EXPECT_EQ(recu.size(), contenu.size());
  // Compared as a boolean, so that a failure does not print megabytes.
  EXPECT_TRUE(recu == contenu);
}

TEST(EcrireTout, ErreurDonneeParSonNumero) {
  // 1 MiB is more than a pipe holds by default, so the non-blocking one fills up partway and then
  // refuses with EAGAIN.
  const std::string bloc(1 << 20, 'x');
  Tuyau plein = tuyau(O_NONBLOCK);
  Descripteur disque_plein(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  Descripteur lecture_seule(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(disque_plein.valide());
  const struct {
    const char* cas;
    int fd;
    int attendu;
  } CAS[] = {
      {"tube non bloquant plein", plein.ecriture.get(), EAGAIN},
      {"périphérique plein", disque_plein.get(), ENOSPC},
      {"ouvert en lecture", lecture_seule.get(), EBADF},
      {"fermé", -1, EBADF},
  };
  for (const auto& c : CAS) {
    SCOPED_TRACE(c.cas);
    const auto resultat = ecrire_tout(c.fd, bloc.data(), bloc.size());
    ASSERT_FALSE(resultat.has_value());
    EXPECT_EQ(resultat.error(), c.attendu);
  }
  // What a full non-blocking pipe took before refusing stays written.
  char tampon[4096];
  EXPECT_EQ(::read(plein.lecture.get(), tampon, sizeof tampon), static_cast<ssize_t>(sizeof tampon));
}

// The reasons of a failed save that people meet are French sentences in any
// locale; the rest keep the system's text, closed by a period.
TEST(RaisonSysteme, PanneCouranteEnFrancais) {
  // EACCES and EPERM share one sentence. EIO stands for the numbers without their own, and its
  // expected text is built from the system's, which varies with the locale.
  const std::pair<int, std::string> cas[] = {
      {ENOSPC, "le disque est plein."},
      {EDQUOT, "votre quota d’espace disque est atteint."},
      {EROFS, "le disque est en lecture seule."},
      {EACCES, "le système refuse l’accès à cet endroit."},
      {EPERM, "le système refuse l’accès à cet endroit."},
      {EISDIR, "un dossier porte le nom du fichier."},
      {EIO, description_erreur(EIO) + "."},
  };
  for (const auto& [numero, texte] : cas) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(raison_systeme(numero), texte);
  }
}

// Descriptor -1 gives EBADF as soon as `write` is called, as the "fermé" case above shows, so
// success here means that it was not.
TEST(EcrireTout, RienAEcrireNAppellePasWrite) { EXPECT_TRUE(ecrire_tout(-1, "", 0).has_value()); }

}  // namespace
}  // namespace zelto::test
