// How the settings and history files reach the disk: writes on the writer
// thread in the order asked, no temporary file left by a failure, the history
// private whatever its older mode, reads bounded in size, and files that
// cannot be decoded set aside and kept rather than overwritten.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <latch>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"
#include "reglages/reglages.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

class AccesFichiers : public ::testing::Test {
 protected:
  fs::path configuration() const { return racine_ / "config" / IDENTIFIANT_APPLICATION; }
  fs::path donnees() const { return racine_ / "data" / IDENTIFIANT_APPLICATION; }
  fs::path reglages() const { return configuration() / "reglages.json"; }
  fs::path historique() const { return donnees() / "historique.json"; }
  static void poser(const fs::path& chemin, const std::string& contenu) {
    fs::create_directories(chemin.parent_path());
    ecrire(chemin, contenu);
  }

  DossierTemporaire racine_;
  VariableTemporaire configuration_{"XDG_CONFIG_HOME", (racine_.chemin() / "config").string()};
  VariableTemporaire donnees_{"XDG_DATA_HOME", (racine_.chemin() / "data").string()};
};

Reglages avec_threads(std::uint32_t threads) {
  Reglages r = defaut_reglages();
  r.threads = threads;
  return r;
}

unsigned mode_de(const fs::path& chemin) {
  struct stat etat;
  if (::stat(chemin.c_str(), &etat) != 0) return 0;
  return etat.st_mode & 07777;
}

// What an editor may save instead of UTF-8, with the reason the page's read
// gives: bytes that are not UTF-8, or NULs that are but do not make JSON.
struct AutreEncodage {
  const char* nom;
  std::string contenu;
  const char* raison;
};
const AutreEncodage AUTRES_ENCODAGES[] = {
    {"UTF-16LE avec BOM", std::string("\xff\xfe{\0\"\0t\0h\0r\0e\0a\0d\0s\0\"\0:\0 \0\x33\0}\0", 30),
     "file is not valid UTF-8"},
    {"UTF-16BE", std::string("\0{\0\"\0t\0h\0r\0e\0a\0d\0s\0\"\0:\0 \0\x33\0}", 28),
     "expected value at line 1 column 1"},
    {"UTF-32LE", std::string("{\0\0\0}\0\0\0", 8), "key must be a string at line 1 column 2"},
    {"Latin-1", "{\"hotkey\": \"\xe9\"}", "file is not valid UTF-8"},
};

TEST_F(AccesFichiers, ReglagesIndechiffrablesMisDeCoteEtGardes) {
  for (const auto& [nom, contenu, raison] : AUTRES_ENCODAGES) {
    SCOPED_TRACE(nom);
    fs::remove_all(configuration());
    poser(reglages(), contenu);
    // The loads of every use neither write nor print.
    EXPECT_EQ(charger_reglages(), defaut_reglages());
    EXPECT_EQ(lire(reglages()), contenu);

    testing::internal::CaptureStderr();
    EXPECT_EQ(lire_reglages(), defaut_reglages());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("Settings file is invalid ({}), falling back to defaults\n", raison));
    EXPECT_FALSE(fs::exists(reglages()));
    EXPECT_EQ(lire(configuration() / "reglages.json.invalide"), contenu);

    // The next save writes a new file and leaves the set-aside one alone.
    ASSERT_TRUE(enregistrer_reglages(avec_threads(5)).has_value());
    EXPECT_EQ(charger_reglages(), avec_threads(5));
    EXPECT_EQ(lire(configuration() / "reglages.json.invalide"), contenu);
  }
}

TEST_F(AccesFichiers, UnEnregistrementNEcrasePasUnFichierQuiNeSeLitPas) {
  // A choice of the engine or a model loads (the defaults here), changes one
  // field and saves, without the page's read having set the file aside.
  const std::string rejete = "{\"threads\": 300.0, \"model\": \"medium\"}";
  for (const auto& contenu : {AUTRES_ENCODAGES[0].contenu, rejete}) {
    SCOPED_TRACE(contenu);
    fs::remove_all(configuration());
    poser(reglages(), contenu);
    const auto enregistre = modifier_reglages([](Reglages& r) { r.model = "large-v3"; });
    ASSERT_TRUE(enregistre.has_value()) << enregistre.error();
    EXPECT_EQ(enregistre->model, "large-v3");
    EXPECT_EQ(lire(configuration() / "reglages.json.invalide"), contenu);
    EXPECT_EQ(charger_reglages().model, "large-v3");
    // A file that reads is replaced as before, and nothing more is set aside.
    ASSERT_TRUE(enregistrer_reglages(avec_threads(2)).has_value());
    EXPECT_EQ(lire(configuration() / "reglages.json.invalide"), contenu);
  }
}

TEST_F(AccesFichiers, MarqueDOrdreUtf8Acceptee) {
  poser(reglages(), "\xEF\xBB\xBF{\"threads\": 3}");
  EXPECT_EQ(charger_reglages(), avec_threads(3));
  testing::internal::CaptureStderr();
  EXPECT_EQ(lire_reglages(), avec_threads(3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(configuration() / "reglages.json.invalide"));

  poser(historique(), "\xEF\xBB\xBF[{\"at\": 4, \"text\": \"avec marque\"}]");
  EXPECT_EQ(etat_historique(), (std::vector<Entree>{{4, "avec marque"}}));
  ASSERT_TRUE(ajouter_historique("ensuite", 5, system_clock::time_point(seconds(5))).has_value());
  EXPECT_EQ(lire_historique(), (std::vector<Entree>{{5, "ensuite"}, {4, "avec marque"}}));
  EXPECT_FALSE(fs::exists(donnees() / "historique.json.invalide"));

  // One mark only, and only at the start: anything else is the reader's to refuse.
  for (const std::string contenu :
       {"\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "{}\xEF\xBB\xBF", " \xEF\xBB\xBF{}"}) {
    SCOPED_TRACE(contenu);
    poser(reglages(), contenu);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lire_reglages(), defaut_reglages());
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lire(configuration() / "reglages.json.invalide"), contenu);
  }
}

TEST_F(AccesFichiers, TailleBornee) {
  // Valid JSON padded with spaces: only its size is at fault.
  const auto rembourre = [](std::string debut, std::size_t taille) {
    debut.resize(taille, ' ');
    return debut;
  };
  const std::string a_la_limite = rembourre("{\"threads\": 3}", TAILLE_MAX_FICHIER_JSON);
  poser(reglages(), a_la_limite);
  EXPECT_EQ(charger_reglages(), avec_threads(3));

  const std::string trop_grand = rembourre("{\"threads\": 3}", 17 * 1024 * 1024);
  poser(reglages(), trop_grand);
  EXPECT_EQ(charger_reglages(), defaut_reglages());
  EXPECT_TRUE(fs::exists(reglages()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(lire_reglages(), defaut_reglages());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Settings file is invalid (file larger than 16777216 bytes), falling back to defaults\n");
  EXPECT_FALSE(fs::exists(reglages()));
  EXPECT_TRUE(lire(configuration() / "reglages.json.invalide") == trop_grand);

  const std::string historique_trop_grand = rembourre("[{\"at\": 1, \"text\": \"a\"}]", TAILLE_MAX_FICHIER_JSON + 1);
  poser(historique(), historique_trop_grand);
  EXPECT_TRUE(etat_historique().empty());
  ASSERT_TRUE(ajouter_historique("b", 5, system_clock::time_point(seconds(2))).has_value());
  EXPECT_EQ(lire_historique(), (std::vector<Entree>{{2, "b"}}));
  EXPECT_TRUE(lire(donnees() / "historique.json.invalide") == historique_trop_grand);
}

TEST_F(AccesFichiers, HistoriquePriveQuelQueSoitLAncienMode) {
  for (unsigned ancien : {0644u, 0640u, 0666u, 0400u}) {
    SCOPED_TRACE(fmt::format("{:o}", ancien));
    poser(historique(), "[]");
    ASSERT_EQ(::chmod(historique().c_str(), ancien), 0);
    ASSERT_TRUE(ajouter_historique("secret", 5).has_value());
    EXPECT_EQ(mode_de(historique()), 0600u);
    EXPECT_EQ(lire_historique().size(), 1u);
  }
  // The settings keep the mode their owner chose.
  poser(reglages(), "{}");
  ASSERT_EQ(::chmod(reglages().c_str(), 0644), 0);
  ASSERT_TRUE(enregistrer_reglages(defaut_reglages()).has_value());
  EXPECT_EQ(mode_de(reglages()), 0644u);
}

// A file-size limit for the whole process, for one scope: a write past it
// fails with EFBIG once the temporary file exists, as on a full disk.
class LimiteTailleFichier {
 public:
  explicit LimiteTailleFichier(rlim_t octets) {
    ::getrlimit(RLIMIT_FSIZE, &ancienne_);
    ancien_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit nouvelle = ancienne_;
    nouvelle.rlim_cur = octets;
    ::setrlimit(RLIMIT_FSIZE, &nouvelle);
  }
  ~LimiteTailleFichier() {
    ::setrlimit(RLIMIT_FSIZE, &ancienne_);
    ::signal(SIGXFSZ, ancien_signal_);
  }

 private:
  rlimit ancienne_{};
  sighandler_t ancien_signal_;
};

TEST_F(AccesFichiers, UneEcritureEchoueeNeLaissePasDeTemporaire) {
  poser(reglages(), "{\"threads\": 2}");
  poser(historique(), "[{\"at\": 1, \"text\": \"avant\"}]");
  Reglages gros = defaut_reglages();
  gros.vocabulary.assign(200, std::string(100, 'v'));
  {
    LimiteTailleFichier limite(4096);
    EXPECT_EQ(enregistrer_reglages(gros).error(), "Enregistrement impossible : " + raison_systeme(EFBIG));
    EXPECT_EQ(ajouter_historique(std::string(8192, 'h'), 5).error(),
              "Historique non écrit : " + description_erreur(EFBIG));
  }
  EXPECT_EQ(lire(reglages()), "{\"threads\": 2}");
  EXPECT_EQ(lire(historique()), "[{\"at\": 1, \"text\": \"avant\"}]");
  EXPECT_FALSE(fs::exists(configuration() / "reglages.json.tmp"));
  EXPECT_FALSE(fs::exists(donnees() / "historique.json.partiel"));
}

TEST_F(AccesFichiers, LesEcrituresPassentDansLOrdreDemande) {
  // The page's saves, queued at once from one thread: each answer comes in
  // turn, from the writer thread, and the file ends with the last.
  constexpr std::uint32_t N = 150;
  std::latch tenue(1);
  mettre_en_file_ecriture([&] { tenue.wait(); });
  std::mutex mutex;
  std::vector<std::uint32_t> reponses;
  std::vector<bool> sur_fil;
  for (std::uint32_t i = 0; i < N; ++i) {
    Reglages r = defaut_reglages();
    r.history_size = i % 101;
    r.vocabulary.assign(i % 7, "mot");
    ecrire_reglages(r, [&, i](std::expected<Reglages, std::string> fin) {
      std::lock_guard verrou(mutex);
      reponses.push_back(fin ? i : N);
      sur_fil.push_back(sur_fil_ecriture());
    });
  }
  {
    std::lock_guard verrou(mutex);
    EXPECT_TRUE(reponses.empty());  // held behind the first job: nothing waited here
  }
  std::jthread liberation([&] { tenue.count_down(); });
  attendre_ecritures();
  std::lock_guard verrou(mutex);
  ASSERT_EQ(reponses.size(), N);
  for (std::uint32_t i = 0; i < N; ++i) EXPECT_EQ(reponses[i], i);
  EXPECT_EQ(sur_fil, std::vector<bool>(N, true));
  const Reglages lu = charger_reglages();
  EXPECT_EQ(lu.history_size, (N - 1) % 101);
  EXPECT_EQ(lu.vocabulary.size(), (N - 1) % 7);
}

TEST_F(AccesFichiers, EnregistrementsEtAjoutsDeFilsMelesSansPerte) {
  // Saves waited for from several threads, a read-change-save among them,
  // and history appends and clears: one at a time on the writer thread.
  std::vector<std::jthread> fils;
  std::atomic<int> echecs = 0;
  for (std::uint32_t n = 0; n < 4; ++n)
    fils.emplace_back([n, &echecs] {
      for (std::uint32_t i = 0; i < 20; ++i) {
        if (!enregistrer_reglages(avec_threads(n + 1))) ++echecs;
        if (!modifier_reglages([](Reglages& r) { r.vocabulary.push_back("mot"); })) ++echecs;
        if (!ajouter_historique(fmt::format("{}-{}", n, i), 100)) ++echecs;
      }
    });
  fils.clear();
  EXPECT_EQ(echecs, 0);
  EXPECT_EQ(lire_historique().size(), 80u);
  EXPECT_TRUE(fs::exists(reglages()));
  EXPECT_FALSE(fs::exists(configuration() / "reglages.json.tmp"));
  EXPECT_FALSE(fs::exists(donnees() / "historique.json.partiel"));
  ASSERT_TRUE(effacer_fichier_historique().has_value());
  EXPECT_FALSE(fs::exists(historique()));
}

TEST_F(AccesFichiers, UnEnfantSansExecEcritParSonPropreFil) {
  // The parent's writer thread exists and waits for work; a forked child has
  // none of it, and its writes must neither wait for ever nor run twice.
  ASSERT_TRUE(enregistrer_reglages(avec_threads(1)).has_value());
  const pid_t enfant = ::fork();
  if (enfant == 0) {
    bool ok = true;
    for (std::uint32_t n = 2; n <= 4; ++n) ok = ok && enregistrer_reglages(avec_threads(n)).has_value();
    ok = ok && ajouter_historique("de l'enfant", 5).has_value();
    attendre_ecritures();
    _exit(ok ? 0 : 1);
  }
  ASSERT_GT(enfant, 0);
  int statut = -1;
  ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << statut;
  EXPECT_EQ(charger_reglages(), avec_threads(4));
  EXPECT_EQ(lire_historique().size(), 1u);
  // The parent's own thread still serves it.
  ASSERT_TRUE(enregistrer_reglages(avec_threads(5)).has_value());
  EXPECT_EQ(charger_reglages(), avec_threads(5));
}

}  // namespace
}  // namespace zelto::test
