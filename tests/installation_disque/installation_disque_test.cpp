// An engine installation whose files the disk does not confirm: this program
// has its own syncfs, which fails on demand, in front of the C library's.
#include <sys/syscall.h>

#include <atomic>

#include "moteur/installation.hpp"
#include "support/archives.hpp"
#include "telechargement/commun.hpp"

namespace {

std::atomic<int> refus_syncfs{0};
std::atomic<int> appels_syncfs{0};

}  // namespace

extern "C" int syncfs(int fd) {
  ++appels_syncfs;
  if (const int erreur = refus_syncfs.load()) {
    errno = erreur;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

class InstallationDisque : public AvecServeur {
 protected:
  static void SetUpTestSuite() {
    AvecServeur::SetUpTestSuite();
    ecrire_tar_gz(serveur->fichiers() / "moteur.tar.gz",
                  {{"whisper-bin-ubuntu-x64/whisper-cli", EntreeTar::Type::Fichier,
                    "#!/bin/sh\necho 'load_backend: loaded CPU backend' >&2\n", 0755}});
  }
  FicheMoteur fiche() const {
    FicheMoteur f = CATALOGUE_MOTEURS.front();
    f.url = serveur->url("fichier/moteur.tar.gz");
    f.empreinte = empreinte_fichier(serveur->fichiers() / "moteur.tar.gz").value();
    f.taille = fs::file_size(serveur->fichiers() / "moteur.tar.gz");
    return f;
  }
  DonneesFactices donnees;
  ApplicationChronometree application;
};

TEST_F(InstallationDisque, FichiersNonConfirmesSansMarque) {
  refus_syncfs = EIO;
  const auto refusee = installation_moteur(application, fiche());
  ASSERT_FALSE(refusee);
  EXPECT_EQ(refusee.error(), "Écriture impossible : Input/output error");
  EXPECT_GT(appels_syncfs.load(), 0);
  EXPECT_FALSE(moteur_installe(fiche()));
  EXPECT_FALSE(fs::exists(donnees.moteur() / "installe.empreinte"));

  // Once the disk confirms them, the same installation succeeds.
  refus_syncfs = 0;
  const auto installee = installation_moteur(application, fiche());
  ASSERT_TRUE(installee) << installee.error();
  EXPECT_TRUE(installee->installe);
  EXPECT_EQ(installee->acceleration_chargee, std::vector<std::string>{"CPU"});
}

}  // namespace
}  // namespace zelto::test
