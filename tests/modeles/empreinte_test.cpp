// SHA-256 of files and the check of a downloaded model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "modeles/verification.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto::test {
namespace {

TEST(Empreinte, FichiersConnus) {
  DossierTemporaire dossier;
  ecrire(dossier / "vide", "");
  ecrire(dossier / "abc", "abc");
  EXPECT_EQ(empreinte_fichier(dossier / "vide").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empreinte_fichier(dossier / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Empreinte, PlusieursBlocsCommeSha256sum) {
  // Many blocks, the last one partial.
  DossierTemporaire dossier;
  std::string contenu(2 * 1048576 + 12345, '\0');
  for (std::size_t i = 0; i < contenu.size(); ++i) contenu[i] = static_cast<char>((i * 2654435761u) >> 13);
  ecrire(dossier / "gros", contenu);
  const auto reference = executer({"sha256sum", (dossier / "gros").string()});
  ASSERT_EQ(reference.statut, 0);
  EXPECT_EQ(empreinte_fichier(dossier / "gros").value(), reference.sortie.substr(0, 64));
}

TEST(Empreinte, Erreurs) {
  DossierTemporaire dossier;
  EXPECT_EQ(empreinte_fichier(dossier / "absent").error(), "Lecture impossible : No such file or directory");
  // A folder opens but cannot be read.
  EXPECT_EQ(empreinte_fichier(dossier.chemin()).error(), "Lecture interrompue : Is a directory");
}

// Writes `blocs` at the end of a file that already holds `deja` bytes, through
// the buffers of an EmpreinteAuFil, as a download does.
struct EcritureAuFil {
  static constexpr std::size_t TAILLE_BLOC = 65536;

  std::filesystem::path chemin;
  std::mt19937 alea{7};

  std::expected<std::string, std::string> ecrire_et_hacher(std::size_t deja, const std::vector<std::size_t>& blocs,
                                                           bool lecture, bool* fidele = nullptr) {
    std::string debut(deja, '\0');
    for (auto& c : debut) c = static_cast<char>(alea());
    ecrire(chemin, debut);
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EmpreinteAuFil empreinte(TAILLE_BLOC,
                             lecture ? Descripteur(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)) : Descripteur(), deja);
    for (const std::size_t taille : blocs) {
      const std::span<char> tampon = empreinte.tampon();
      EXPECT_GE(tampon.size(), taille);
      for (std::size_t i = 0; i < taille; ++i) tampon[i] = static_cast<char>(alea());
      EXPECT_EQ(::write(fd, tampon.data(), taille), static_cast<ssize_t>(taille));
      if (!empreinte.confier(taille)) break;
    }
    ::close(fd);
    auto resultat = empreinte.terminer();
    if (fidele != nullptr) *fidele = empreinte.fidele();
    return resultat;
  }
};

TEST(EmpreinteAuFil, CommeLeFichierEntier) {
  constexpr std::size_t B = EcritureAuFil::TAILLE_BLOC;
  struct Cas {
    std::string nom;
    std::size_t deja;  // bytes in the file before the first block
    std::vector<std::size_t> blocs;
    bool lecture;
  };
  std::vector<std::size_t> nombreux(40, B);  // many more blocks than buffers
  nombreux.push_back(12345);
  std::vector<std::size_t> varies;
  for (std::size_t i = 0; i < 200; ++i) varies.push_back(1 + (i * 7919) % B);
  const std::vector<Cas> cas = {
      {"rien", 0, {}, false},
      {"un octet", 0, {1}, false},
      {"blocs entiers puis un bout", 0, nombreux, false},
      {"un fichier à lire, vide", 0, varies, true},
      // Hashing the beginning takes long enough for the blocks given
      // meanwhile to find every buffer taken: they are read back.
      {"début long puis blocs", 48 * 1048576 + 3, varies, true},
      {"le début seul", 3 * B + 1, {}, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    DossierTemporaire dossier;
    EcritureAuFil ecriture{dossier / "fichier"};
    bool fidele = false;
    const auto obtenu = ecriture.ecrire_et_hacher(c.deja, c.blocs, c.lecture, &fidele);
    ASSERT_TRUE(obtenu) << obtenu.error();
    EXPECT_EQ(*obtenu, empreinte_fichier(ecriture.chemin).value());
    EXPECT_TRUE(fidele);
  }
}

// A digest suspended after some blocks and continued by another hasher ends
// as the whole file's; one that lags too far behind, or has failed, is not kept.
TEST(EmpreinteAuFil, SuspendueEtReprise) {
  constexpr std::size_t B = EcritureAuFil::TAILLE_BLOC;
  DossierTemporaire dossier;
  const auto chemin = dossier / "fichier";
  std::mt19937 alea{3};
  const auto ecrire_blocs = [&](EmpreinteAuFil& empreinte, int fd, const std::vector<std::size_t>& blocs) {
    for (const std::size_t taille : blocs) {
      const std::span<char> tampon = empreinte.tampon();
      for (std::size_t i = 0; i < taille; ++i) tampon[i] = static_cast<char>(alea());
      ASSERT_EQ(::write(fd, tampon.data(), taille), static_cast<ssize_t>(taille));
      ASSERT_TRUE(empreinte.confier(taille));
    }
  };
  ecrire(chemin, "");
  Descripteur fd(::open(chemin.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  std::optional<EmpreinteSuspendue> suspendue;
  {
    EmpreinteAuFil premiere(B);
    ecrire_blocs(premiere, fd.get(), std::vector<std::size_t>(30, B));
    ecrire_blocs(premiere, fd.get(), {777});
    suspendue = premiere.suspendre();
  }
  ASSERT_TRUE(suspendue);
  EXPECT_EQ(suspendue->octets(), 30 * B + 777);
  EmpreinteAuFil seconde(B, std::move(*suspendue));
  ecrire_blocs(seconde, fd.get(), {B, 5, B});
  const auto obtenu = seconde.terminer();
  ASSERT_TRUE(obtenu) << obtenu.error();
  EXPECT_EQ(*obtenu, empreinte_fichier(chemin).value());

  // A beginning of 100 MiB still to read from the file when it stops.
  ecrire(dossier / "long", std::string(100 << 20, 'z'));
  EmpreinteAuFil en_retard(B, Descripteur(::open((dossier / "long").c_str(), O_RDONLY | O_CLOEXEC)), 100 << 20);
  EXPECT_FALSE(en_retard.suspendre());
  EmpreinteAuFil illisible(B, Descripteur(::open(dossier.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), 10);
  EXPECT_FALSE(illisible.suspendre());
}

TEST(EmpreinteAuFil, FichierIllisibleOuRaccourci) {
  DossierTemporaire dossier;
  // A folder opens for reading but every read fails.
  EmpreinteAuFil illisible(4096, Descripteur(::open(dossier.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), 10);
  EXPECT_EQ(illisible.terminer().error(), "Lecture interrompue : Is a directory");

  // Fewer bytes than said: the digest describes no file.
  ecrire(dossier / "court", "abc");
  EmpreinteAuFil raccourci(4096, Descripteur(::open((dossier / "court").c_str(), O_RDONLY | O_CLOEXEC)), 10);
  EXPECT_TRUE(raccourci.terminer());
  EXPECT_FALSE(raccourci.fidele());
}

TEST(EmpreinteAuFil, LeFichierIllisibleArreteLEcriture) {
  // The writer learns of the failure at a later block and stops there.
  DossierTemporaire dossier;
  EmpreinteAuFil empreinte(4096, Descripteur(::open(dossier.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), 10);
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool arrete = false;
  while (!arrete && std::chrono::steady_clock::now() < limite) {
    arrete = !empreinte.confier(1);
    if (!arrete) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(arrete);
  EXPECT_EQ(empreinte.terminer().error(), "Lecture interrompue : Is a directory");
}

TEST(Empreinte, MessageDifferente) {
  EXPECT_EQ(message_empreinte_differente("1be3a9b20638", "e3b0c44298fc"),
            "Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. "
            "Attendu 1be3a9b20638\u2026, obtenu e3b0c44298fc\u2026.");
}

// A small row of our own: the real sizes are too large to fill with real content.
class Verification : public ::testing::Test {
 protected:
  Verification() {
    fiche.identifiant = "essai";
    fiche.nom = "Essai";
    fiche.fichier = "essai.bin";
    fiche.empreinte = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
    fiche.taille = 3;
    std::filesystem::create_directories(donnees.modeles());
  }
  std::filesystem::path modele() const { return donnees.modeles() / "essai.bin"; }
  std::filesystem::path marque() const { return donnees.modeles() / "essai.bin.verifie"; }

  DonneesFactices donnees;
  ApplicationFactice application;
  FicheModele fiche;
};

TEST_F(Verification, ModeleInconnu) {
  EXPECT_EQ(verifier_modele(application, "medium ").error(), "Modèle inconnu");
  EXPECT_EQ(verifier_modele(application, "Small").error(), "Modèle inconnu");
}

TEST_F(Verification, TailleDifferenteLaisseLaMarque) {
  const std::string incomplet = "Le fichier n’a pas la taille attendue : il est incomplet.";
  ecrire(marque(), "ancienne");
  EXPECT_EQ(verifier_modele(application, fiche).error(), incomplet);
  ecrire(modele(), "abcd");
  EXPECT_EQ(verifier_modele(application, fiche).error(), incomplet);
  ecrire(modele(), "ab");
  EXPECT_EQ(verifier_modele(application, fiche).error(), incomplet);
  EXPECT_EQ(lire(marque()), "ancienne");
}

TEST_F(Verification, ContenuDifferentEffaceLaMarque) {
  ecrire(modele(), "abd");
  ecrire(marque(), fiche.empreinte);
  const auto resultat = verifier_modele(application, fiche);
  ASSERT_FALSE(resultat.has_value());
  EXPECT_EQ(resultat.error(), message_empreinte_differente("ba7816bf8f01", "a52d159f262b"));
  EXPECT_FALSE(std::filesystem::exists(marque()));
  EXPECT_EQ(lire(modele()), "abd");
  // Without a marker to remove, the same answer.
  EXPECT_EQ(verifier_modele(application, fiche).error(), resultat.error());
}

TEST_F(Verification, ContenuConformeEcritLaMarque) {
  ecrire(modele(), "abc");
  for (const char* avant : {"", "autre chose"}) {
    SCOPED_TRACE(avant);
    if (*avant) ecrire(marque(), avant);
    const auto etat = verifier_modele(application, fiche);
    ASSERT_TRUE(etat.has_value()) << etat.error();
    EXPECT_TRUE(etat->complet);
    EXPECT_TRUE(etat->verifie);
    EXPECT_EQ(etat->octets_locaux, 3u);
    EXPECT_FALSE(etat->actif);
    EXPECT_EQ(lire(marque()), fiche.empreinte);  // no line break
  }
}

TEST_F(Verification, MarqueNonEcrite) {
  ecrire(modele(), "abc");
  std::filesystem::create_directories(marque());
  EXPECT_EQ(verifier_modele(application, fiche).error(), "Marque non écrite : Is a directory");
}

TEST_F(Verification, FichierIllisible) {
  // Root reads through permission bits: a folder is what fails to read here,
  // so the row takes the folder's size to pass the size test.
  std::filesystem::create_directories(modele());
  struct stat etat;
  ASSERT_EQ(::stat(modele().c_str(), &etat), 0);
  fiche.taille = static_cast<std::uint64_t>(etat.st_size);
  EXPECT_EQ(verifier_modele(application, fiche).error(), "Lecture interrompue : Is a directory");
}

TEST_F(Verification, TacheTermineeSansResultat) {
  ecrire(modele(), "abc");
  ecrire(marque(), "ancienne");
  application.echouer_execution_bloquante("réserve fermée");
  EXPECT_EQ(verifier_modele(application, fiche).error(), "Vérification interrompue : réserve fermée");
  EXPECT_EQ(lire(marque()), "ancienne");
}

TEST_F(Verification, SansDossierDeDonnees) {
  VariableTemporaire home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(verifier_modele(application, "small").error(), "Variable HOME absente.");
}

}  // namespace
}  // namespace zelto::test
