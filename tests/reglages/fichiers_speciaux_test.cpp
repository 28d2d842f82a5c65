// What the program's own files look like on disk: a FIFO or another special
// file where a file is read is refused at once, and the folders and files
// that hold the user's settings and dictations are private to the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "modeles/catalogue.hpp"
#include "modeles/etat_modele.hpp"
#include "moteur/etats_moteurs.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"
#include "reglages/reglages.hpp"
#include "support/donnees_factices.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_de(const fs::path& chemin) {
  struct stat etat;
  if (::lstat(chemin.c_str(), &etat) != 0) return 0;
  return etat.st_mode & 07777;
}

TEST(FichiersSpeciaux, UneFileNommeeALaPlaceDUnFichierLuNeBloquePas) {
  struct Cas {
    const char* nom;
    std::function<fs::path(DonneesFactices&)> chemin;
    std::function<bool()> lecture_par_defaut;  // true when the read gave what a missing file gives
  };
  const Cas cas[] = {
      {"réglages, au démarrage",
       [](DonneesFactices& d) { return d.racine() / "config" / IDENTIFIANT_APPLICATION / "reglages.json"; },
       [] { return charger_reglages() == defaut_reglages(); }},
      {"réglages, lus par la page",
       [](DonneesFactices& d) { return d.racine() / "config" / IDENTIFIANT_APPLICATION / "reglages.json"; },
       [] { return lire_reglages() == defaut_reglages(); }},
      {"historique", [](DonneesFactices& d) { return d.donnees() / "historique.json"; },
       [] { return lire_historique().empty(); }},
      {"marque d'installation du moteur", [](DonneesFactices& d) { return d.moteur() / "installe.empreinte"; },
       [] { return !moteur_installe(CATALOGUE_MOTEURS[0]); }},
      {"marque de vérification d'un modèle",
       [](DonneesFactices& d) { return d.modeles() / (CATALOGUE_MODELES[0].fichier + ".verifie"); },
       [] { return !etat_modele(CATALOGUE_MODELES[0], "small").verifie; }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    DonneesFactices donnees;
    donnees.installer_moteur("exit 0\n");
    donnees.creer_modele(CATALOGUE_MODELES[0].fichier, CATALOGUE_MODELES[0].taille);
    const fs::path fifo = c.chemin(donnees);
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto lecture = std::async(std::launch::async, c.lecture_par_defaut);
    if (lecture.wait_for(60s) != std::future_status::ready) {
      // A reader stuck in open() waits for a writer: one comes and goes, so
      // that the test can end and say so.
      const int ecrivain = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (ecrivain >= 0) ::close(ecrivain);
      lecture.wait();
      ADD_FAILURE() << "the read waited for a writer on the FIFO";
      continue;
    }
    EXPECT_TRUE(lecture.get());
    // Left where it is, as an unreadable file is.
    struct stat etat;
    ASSERT_EQ(::lstat(fifo.c_str(), &etat), 0);
    EXPECT_TRUE(S_ISFIFO(etat.st_mode));
  }
}

// The process's umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t masque) : ancien_(::umask(masque)) {}
  ~Umask() { ::umask(ancien_); }

 private:
  mode_t ancien_;
};

TEST(FichiersPrives, DossiersEtFichiersDuProgrammeAuxSeulsDroitsDeLUtilisateur) {
  struct Cas {
    const char* nom;
    std::function<void(const fs::path& maison)> avant;
    // Expected modes after a save of the settings and a dictation's history.
    unsigned configuration, reglages, donnees, historique;
  };
  const auto configuration = [](const fs::path& m) { return m / ".config" / IDENTIFIANT_APPLICATION; };
  const auto donnees = [](const fs::path& m) { return m / ".local" / "share" / IDENTIFIANT_APPLICATION; };
  const Cas cas[] = {
      {"maison vide", [](const fs::path&) {}, 0700, 0600, 0700, 0600},
      {"dossiers et fichiers déjà là, tels que l'utilisateur les a voulus",
       [&](const fs::path& m) {
         fs::create_directories(configuration(m));
         fs::create_directories(donnees(m));
         ::chmod(configuration(m).c_str(), 0755);
         ::chmod(donnees(m).c_str(), 0750);
         ecrire(configuration(m) / "reglages.json", "{}");
         ::chmod((configuration(m) / "reglages.json").c_str(), 0644);
         ecrire(donnees(m) / "historique.json", "[]");
         ::chmod((donnees(m) / "historique.json").c_str(), 0640);
       },
       0755, 0644, 0750, 0600},  // the history holds what the user said
      {"temporaires laissés par un échec, lisibles de tous",
       [&](const fs::path& m) {
         fs::create_directories(configuration(m));
         fs::create_directories(donnees(m));
         ::chmod(configuration(m).c_str(), 0700);
         ::chmod(donnees(m).c_str(), 0700);
         ecrire(configuration(m) / "reglages.json.tmp", "x");
         ::chmod((configuration(m) / "reglages.json.tmp").c_str(), 0666);
         ecrire(donnees(m) / "historique.json.partiel", "x");
         ::chmod((donnees(m) / "historique.json.partiel").c_str(), 0666);
       },
       0700, 0600, 0700, 0600},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Umask umask(022);
    DossierTemporaire maison;
    VariableTemporaire home("HOME", maison.chemin().string());
    VariableTemporaire xdg_configuration("XDG_CONFIG_HOME", std::nullopt);
    VariableTemporaire xdg_donnees("XDG_DATA_HOME", std::nullopt);
    c.avant(maison.chemin());

    ASSERT_TRUE(enregistrer_reglages(defaut_reglages()).has_value());
    ASSERT_TRUE(ajouter_historique("une dictée", 10).has_value());
    EXPECT_EQ(mode_de(configuration(maison.chemin())), c.configuration);
    EXPECT_EQ(mode_de(configuration(maison.chemin()) / "reglages.json"), c.reglages);
    EXPECT_EQ(mode_de(donnees(maison.chemin())), c.donnees);
    EXPECT_EQ(mode_de(donnees(maison.chemin()) / "historique.json"), c.historique);
    // What the save wrote, whatever the modes.
    EXPECT_EQ(charger_reglages(), defaut_reglages());
    EXPECT_EQ(lire_historique().size(), 1u);
  }
}

}  // namespace
}  // namespace zelto::test
