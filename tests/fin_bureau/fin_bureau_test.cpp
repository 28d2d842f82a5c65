// The program's end as a user and a session bring it: words typed with real
// keys into the page's lists, then Quitter from the tray menu or SIGTERM at
// once; what was typed must be in the settings file when the program is gone.
// zelto-pilotable under WebKitWebDriver on a private Xvfb and session bus,
// with a fake tray watcher and notification server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/dictee_essai.hpp"
#include "support/outils.hpp"
#include "support/plateau_essai.hpp"
#include "support/session_bureau.hpp"
#include "support/webdriver.hpp"

namespace zelto::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CONTROLE = "\xEE\x80\x89";  // U+E009, WebDriver's Control key
const std::string ENTREE = "\xEE\x80\x87";    // U+E007
const std::string FIN = "\xEE\x80\x90";       // U+E010, End

// The children of a process, from /proc.
std::vector<pid_t> enfants(pid_t parent) {
  std::vector<pid_t> pids;
  std::error_code erreur;
  for (const auto& fil : fs::directory_iterator(fmt::format("/proc/{}/task", parent), erreur)) {
    std::ifstream liste(fil.path() / "children");
    for (pid_t pid = 0; liste >> pid;) pids.push_back(pid);
  }
  return pids;
}

bool vivant(pid_t pid) { return ::kill(pid, 0) == 0 && !lire(fmt::format("/proc/{}/stat", pid)).contains(") Z "); }

enum class Fin { Quitter, Sigterm };
enum class Dernier { Vocabulaire, Regle };

class FinBureau : public ::testing::Test {
 protected:
  FinBureau() {
    fs::create_directories(fichier_reglages().parent_path());
    ecrire(fichier_reglages(),
           json{{"hotkey", "Ctrl+Shift+F7"},
                {"vocabulary", {"Brest"}},
                {"substitutions", {{{"from", ""}, {"to", "s’il vous plaît"}, {"case_sensitive", false}}}}}
               .dump(2));
  }

  fs::path fichier_reglages() const { return maison / "config" / "org.malvorenta.zelto.desktop" / "reglages.json"; }
  json reglages() const { return json::parse(lire(fichier_reglages())); }

  // Opens the window, waits for its page and its tray item; the program's pid.
  void ouvrir() {
    pilote.emplace(ZELTO_PILOTABLE, std::vector<std::string>{}, maison / "journal");
    pilote->attendre(
        "document.getElementById('chemin-reglages').textContent !== '...' &&"
        " document.querySelector('#substitutions .substitution input')");
    const auto inscription = observateur.prochaine_inscription(30s);
    ASSERT_TRUE(inscription);
    plateau.emplace(inscription->expediteur, inscription->service);
    const auto pids = enfants(pilote->pid_pilote());
    ASSERT_EQ(pids.size(), 1u);
    zelto = pids[0];
  }

  json element(const std::string& selecteur) {
    return pilote->executer("return document.querySelector(arguments[0]);", {selecteur});
  }

  // Real keys at the end of the vocabulary area: a new line, then the word.
  void taper_vocabulaire(const std::string& mot) {
    pilote->cliquer(element("#vocabulaire-liste"));
    pilote->taper(CONTROLE + FIN + CONTROLE + ENTREE + mot);
  }
  void taper_regle(const std::string& texte) {
    pilote->cliquer(element("#substitutions .substitution input"));
    pilote->taper(FIN + texte);
  }

  // Waits for the program to be gone; its standard error is then whole.
  bool finit() {
    return attendre_que([&] { return !vivant(zelto); }, 30s);
  }
  std::string journal() const { return lire(maison / "journal"); }

  SessionBureau& session = SessionBureau::partagee();
  DossierTemporaire maison;
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
  ServeurNotificationsFactice notifications;
  ObservateurPlateauFactice observateur;
  std::optional<SessionWebDriver> pilote;
  std::optional<ClientPlateau> plateau;
  pid_t zelto = -1;
};

class FinApresSaisie : public FinBureau, public ::testing::WithParamInterface<std::tuple<Fin, Dernier>> {};

// The field typed in last still has the focus and its word waits for the
// save's delay; the other one's save, started as it lost the focus, may
// still travel. The end comes at once after the last key.
TEST_P(FinApresSaisie, CeQuiEstTapeEstDansLeFichierApresLaFin) {
  const auto [fin, dernier] = GetParam();
  ouvrir();
  if (dernier == Dernier::Vocabulaire) {
    taper_regle("svp");
    taper_vocabulaire("Quimper");
  } else {
    taper_vocabulaire("Quimper");
    taper_regle("svp");
  }
  if (fin == Fin::Quitter)
    plateau->cliquer("Quitter");
  else
    ASSERT_EQ(::kill(zelto, SIGTERM), 0);
  ASSERT_TRUE(finit()) << journal();
  const json r = reglages();
  EXPECT_EQ(r["vocabulary"], json({"Brest", "Quimper"}));
  EXPECT_EQ(r["substitutions"], json::parse(R"([{"from": "svp", "to": "s’il vous plaît", "case_sensitive": false}])"));
  EXPECT_FALSE(journal().contains("pas de réponse avant la fin")) << journal();
}

std::string nom_cas(const ::testing::TestParamInfo<std::tuple<Fin, Dernier>>& info) {
  return std::string(std::get<0>(info.param) == Fin::Quitter ? "Quitter" : "Sigterm") +
         (std::get<1>(info.param) == Dernier::Vocabulaire ? "VocabulaireEnDernier" : "RegleEnDernier");
}

INSTANTIATE_TEST_SUITE_P(QuitterEtSigterm, FinApresSaisie,
                         ::testing::Combine(::testing::Values(Fin::Quitter, Fin::Sigterm),
                                            ::testing::Values(Dernier::Vocabulaire, Dernier::Regle)),
                         nom_cas);

// A reload (as the program's own after a crash of its web process) comes
// while both words wait for their save: the page that goes writes them.
TEST_F(FinBureau, UnRechargementEcritCeQuiAttendait) {
  ouvrir();
  taper_regle("svp");
  taper_vocabulaire("Quimper");
  pilote->executer("location.reload();");
  EXPECT_TRUE(attendre_que(
      [&] {
        const json r = reglages();
        return r["vocabulary"] == json({"Brest", "Quimper"}) && r["substitutions"][0]["from"] == "svp";
      },
      20s))
      << lire(fichier_reglages());
  // The reloaded page shows them too.
  pilote->attendre("document.getElementById('vocabulaire-liste').value === 'Brest\\nQuimper'", 20s);
}

// A page that cannot answer (its web process stopped) holds the end only for
// a moment: the program still ends, and says why it did not wait.
TEST_F(FinBureau, UnePageFigeeNEmpechePasLaFin) {
  ouvrir();
  taper_vocabulaire("Quimper");
  const auto processus_web = enfants(zelto);
  ASSERT_FALSE(processus_web.empty());
  for (const pid_t pid : processus_web) ::kill(pid, SIGSTOP);
  plateau->cliquer("Quitter");
  const bool fini = finit();
  for (const pid_t pid : processus_web) ::kill(pid, SIGCONT);
  ASSERT_TRUE(fini);
  EXPECT_TRUE(journal().contains("page : pas de réponse avant la fin, le programme se termine sans elle")) << journal();
}

// An invalid shortcut in the file at start-up: the page, loaded after the
// set-up has found it, still says it.
TEST_F(FinBureau, RaccourciInvalideAuDemarrageDitDansLaPage) {
  json r = reglages();
  r["hotkey"] = "Ctrl+Alt+";
  ecrire(fichier_reglages(), r.dump(2));
  ouvrir();
  const std::string avis =
      "Le raccourci «\u00a0Ctrl+Alt+\u00a0» n’est pas valide. Le raccourci par défaut «\u00a0Ctrl+Alt+Space\u00a0» est "
      "utilisé "
      "à sa place.";
  // A problem of the program's own, shown in the band under the header.
  pilote->attendre("document.querySelector('#probleme .probleme-texte')?.textContent === " + json(avis).dump(),
                   std::chrono::seconds(20));
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "demarrage-raccourci-invalide.png", pilote->capture());
  EXPECT_TRUE(attendre_que([&] {
    return journal().contains("raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »");
  }));
  EXPECT_EQ(reglages()["hotkey"], "Ctrl+Alt+");
}

}  // namespace
}  // namespace zelto::test
