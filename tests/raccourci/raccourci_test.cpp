/*
 * Follows a shortcut from the text a user types to the handler that drives the dictation. The
 * first tests take the two text steps alone: rewriting synonyms to one spelling, then parsing that
 * into a modifier mask and a keysym. The fixture then runs enregistrer_raccourci against a fake
 * service, whose journal, refusal text and stored handler show what was asked, in which order, and
 * what remains after a failure. The last tests call the stored handler directly, in place of a key
 * press, with the application alive and then destroyed.
 */
#include "application/raccourci.hpp"

#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/application_factice.hpp"
#include "support/outils.hpp"

namespace zelto {
namespace {

using test::ApplicationFactice;

struct CasNormalisation {
  std::string texte;
  std::string normalise;
};

// Parts are split at each plus sign, trimmed of white space, Unicode spaces included, and dropped
// when empty. So " ctrl ++ alt+ Space " gives "ctrl", "", "alt" and "Space", and comes out as
// "CommandOrControl+Alt+Space". Names that are not synonyms keep their case, and a text with no
// part left gives an empty string rather than an error.
TEST(NormaliserRaccourci, RemplaceLesSynonymesEtGardeLeReste) {
  const std::vector<CasNormalisation> cas{
      {"Ctrl+Alt+Space", "CommandOrControl+Alt+Space"},
      {"control+option+a", "CommandOrControl+Alt+a"},
      {"maj+F9", "Shift+F9"},
      {"SHIFT+F9", "Shift+F9"},
      {"Win + a", "Super+a"},
      {"cmd+x", "Super+x"},
      {"Command+x", "Super+x"},
      {"META+x", "Super+x"},
      {"super+x", "Super+x"},
      {"CTRL+ALT+space", "CommandOrControl+Alt+space"},
      {" ctrl ++ alt+ Space ", "CommandOrControl+Alt+Space"},
      {"\u00a0ctrl\u2003+\talt+Space\n", "CommandOrControl+Alt+Space"},
      {"CONTRÔLE+a", "CONTRÔLE+a"},
      {"Contrôle+a", "Contrôle+a"},
      {"CommandOrControl+Alt+Space", "CommandOrControl+Alt+Space"},
      {"", ""},
      {"+", ""},
      {" + + ", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(normaliser_raccourci(c.texte), c.normalise) << "« " << c.texte << " »";
}

TEST(NormaliserTouche, SeulesLesLettresAsciiChangentDeCasse) {
  EXPECT_EQ(normaliser_touche("cTrL"), "CommandOrControl");
  EXPECT_EQ(normaliser_touche("ÇTRL"), "ÇTRL");
  // Turkish dotted capital I is not ASCII: "shİft" is not "shift".
  EXPECT_EQ(normaliser_touche("shİft"), "shİft");
  EXPECT_EQ(normaliser_touche("Space"), "Space");
}

struct CasAnalyse {
  std::string texte;
  std::optional<Raccourci> attendu;
};

// The parser is stricter than the normaliser: an empty part, as in "CommandOrControl++Space", is
// an error here. Exactly one key is needed, after the modifiers, so "CommandOrControl+Alt" and
// "Space+Alt" both fail, while "f9" alone is valid with a mask of 0. A capital letter does not
// imply Shift: "Super+A" and "Super+a" both give XK_a.
TEST(AnalyserRaccourci, ModificateursEtNomsDeTouches) {
  const std::vector<CasAnalyse> cas{
      {"CommandOrControl+Alt+Space", Raccourci{MOD_CONTROLE | MOD_ALT, XK_space}},
      {"CommandOrControl+Alt+space", Raccourci{MOD_CONTROLE | MOD_ALT, XK_space}},
      {"Control+Shift+F9", Raccourci{MOD_CONTROLE | MOD_MAJ, XK_F9}},
      {"Super+a", Raccourci{MOD_SUPER, XK_a}},
      {"Super+A", Raccourci{MOD_SUPER, XK_a}},
      {"f9", Raccourci{0, XK_F9}},
      {"Alt+Return", Raccourci{MOD_ALT, XK_Return}},
      {"Alt+enter", Raccourci{MOD_ALT, XK_Return}},
      {"Shift+1", Raccourci{MOD_MAJ, XK_1}},
      {"Alt+eacute", Raccourci{MOD_ALT, XK_eacute}},
      {"", std::nullopt},
      {"CommandOrControl+Alt", std::nullopt},
      {"CommandOrControl++Space", std::nullopt},
      {"Hyper+Space", std::nullopt},
      {"CommandOrControl+Alt+Espace", std::nullopt},
      {"Alt+Shift_L", std::nullopt},
      {"Space+Alt", std::nullopt},
  };
  for (const auto& c : cas) {
    const auto r = analyser_raccourci(c.texte);
    if (c.attendu) {
      ASSERT_TRUE(r.has_value()) << c.texte << " : " << r.error();
      EXPECT_EQ(*r, *c.attendu) << c.texte;
    } else {
      ASSERT_FALSE(r.has_value()) << c.texte;
      // The wording is left free here; only an empty message fails.
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// A service that records what it is asked and answers as told.
class ServiceFactice : public ServiceRaccourcis {
 public:
  // The call is logged before the refusal is considered, so a refused attempt still shows in the
  // journal, but it leaves the stored shortcut and handler as they were.
  std::expected<void, std::string> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci rappel) override {
    journal.push_back("enregistrer");
    if (!refus.empty()) return std::unexpected(refus);
    enregistre = raccourci;
    gestionnaire = std::move(rappel);
    return {};
  }
  // Clears its state yet reports a failure, so each registration that succeeds in these tests also
  // shows that enregistrer_raccourci carries on past this error.
  std::expected<void, std::string> tout_desenregistrer() override {
    journal.push_back("desenregistrer");
    enregistre.reset();
    gestionnaire = nullptr;
    return std::unexpected(std::string("échec ignoré"));
  }

  std::vector<std::string> journal;
  // Empty means accept; any other text makes enregistrer fail with that text as its error.
  std::string refus;
  std::optional<Raccourci> enregistre;
  GestionnaireRaccourci gestionnaire;
};

class EnregistrerRaccourci : public testing::Test {
 protected:
  EnregistrerRaccourci() { application->gerer<RaccourcisGlobaux>(RaccourcisGlobaux{service}); }

  // Calls enregistrer_raccourci and gives its result with what went to standard error.
  std::pair<std::expected<void, std::string>, std::string> enregistrer(std::string_view texte) {
    // Only one capture of standard error can be open at a time, so this one is closed before
    // returning and tests may then open their own.
    testing::internal::CaptureStderr();
    auto resultat = enregistrer_raccourci(*application, texte);
    return {resultat, testing::internal::GetCapturedStderr()};
  }

  std::shared_ptr<ApplicationFactice> application = std::make_shared<ApplicationFactice>();
  // The fixture keeps its own pointer, so tests can inspect the service and call its handler even
  // once the application is gone.
  std::shared_ptr<ServiceFactice> service = std::make_shared<ServiceFactice>();
};

TEST_F(EnregistrerRaccourci, LeDefautEstEnregistreSousSaFormeNormalisee) {
  const auto [resultat, erreur] = enregistrer("Ctrl+Alt+Space");
  ASSERT_TRUE(resultat.has_value()) << resultat.error();
  EXPECT_EQ(erreur, "raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »\n");
  // The old shortcuts are released before the new one is asked for.
  EXPECT_EQ(service->journal, (std::vector<std::string>{"desenregistrer", "enregistrer"}));
  EXPECT_EQ(service->enregistre, (Raccourci{MOD_CONTROLE | MOD_ALT, XK_space}));
}

TEST_F(EnregistrerRaccourci, UnTexteInvalideLaisseLAncienRaccourci) {
  ASSERT_TRUE(enregistrer("maj+F9").first.has_value());
  // Drops the entries of the first registration, so the empty journal checked at the end means
  // that an invalid text reaches the service for nothing, not even to release F9.
  service->journal.clear();
  // The messages quote the text as typed: "+" normalises to an empty string but is still shown as
  // "+".
  const std::vector<std::pair<std::string, std::string>> cas{
      {"", "Le raccourci «  » n’est pas valide."},
      {"+", "Le raccourci « + » n’est pas valide."},
      {"ctrl+Espace", "Le raccourci « ctrl+Espace » n’est pas valide."},
  };
  for (const auto& [texte, message] : cas) {
    const auto [resultat, erreur] = enregistrer(texte);
    ASSERT_FALSE(resultat.has_value()) << texte;
    EXPECT_EQ(resultat.error(), message);
    EXPECT_EQ(erreur, "");
  }
  EXPECT_TRUE(service->journal.empty());
  EXPECT_EQ(service->enregistre, (Raccourci{MOD_MAJ, XK_F9}));
}

TEST_F(EnregistrerRaccourci, UnRefusDuServiceNeLaisseAucunRaccourci) {
  ASSERT_TRUE(enregistrer("maj+F9").first.has_value());
  // Set only after F9 is registered. Unlike an invalid text, a refusal comes once the old shortcut
  // has been released, and F9 is not put back.
  service->refus = "déjà saisi par un autre client X";
  const auto [resultat, erreur] = enregistrer(" ctrl ++ alt+ Space ");
  ASSERT_FALSE(resultat.has_value());
  EXPECT_EQ(resultat.error(),
            "Le raccourci «  ctrl ++ alt+ Space  » n’a pas pu être enregistré : il est peut-être déjà pris par une "
            "autre application. (déjà saisi par un autre client X)");
  // The line comes before the registration, so it is there even on failure.
  EXPECT_EQ(erreur, "raccourci : «  ctrl ++ alt+ Space  » enregistré sous « CommandOrControl+Alt+Space »\n");
  EXPECT_FALSE(service->enregistre.has_value());
}

TEST_F(EnregistrerRaccourci, SansServiceLEnregistrementEchoue) {
  auto seule = std::make_shared<ApplicationFactice>();
  // Managed without a service, so the state exists but has nothing to register with.
  seule->gerer<RaccourcisGlobaux>();
  testing::internal::CaptureStderr();
  const auto resultat = enregistrer_raccourci(*seule, "F9");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(resultat.has_value());
  EXPECT_NE(resultat.error().find("n’a pas pu être enregistré"), std::string::npos);
}

TEST_F(EnregistrerRaccourci, LeGestionnaireEcritSaLigneEtPiloteLaDictee) {
  // Empty folders: no model, so a press reaches the dictation, which reports
  // the missing model as a problem.
  test::DossierTemporaire dossier;
  // Declared after the folder, so both variables are destroyed before it.
  test::VariableTemporaire config("XDG_CONFIG_HOME", (dossier / "config").string());
  test::VariableTemporaire donnees("XDG_DATA_HOME", (dossier / "donnees").string());
  ASSERT_TRUE(enregistrer("F9").first.has_value());
  ASSERT_TRUE(service->gestionnaire);

  testing::internal::CaptureStderr();
  // The release goes first, while no event has been emitted: the single event found later can then
  // only come from the press.
  service->gestionnaire(Raccourci{0, XK_F9}, EvenementRaccourci::Relachement);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "raccourci : relâchement\n");
  EXPECT_TRUE(application->evenements().empty());

  testing::internal::CaptureStderr();
  service->gestionnaire(Raccourci{0, XK_F9}, EvenementRaccourci::Appui);
  const std::string appui = testing::internal::GetCapturedStderr();
  // Only the first line is compared, as the dictation may write more after it. Without a line
  // feed, find gives npos, npos + 1 wraps to 0 and the empty result fails the comparison.
  EXPECT_EQ(appui.substr(0, appui.find('\n') + 1), "raccourci : appui\n");
  const auto evenements = application->evenements();
  ASSERT_EQ(evenements.size(), 1u);
  EXPECT_EQ(evenements[0].nom, "dictee-probleme");
}

TEST_F(EnregistrerRaccourci, LeGestionnaireNeRetientPasLApplication) {
  ASSERT_TRUE(enregistrer("F9").first.has_value());
  std::weak_ptr<ApplicationFactice> faible = application;
  application.reset();
  // Expires only if neither the service nor the handler it stores holds a strong reference to the
  // application.
  EXPECT_TRUE(faible.expired());
  testing::internal::CaptureStderr();
  service->gestionnaire(Raccourci{0, XK_F9}, EvenementRaccourci::Appui);
  // The whole output is compared: with the application gone, the handler still writes its line and
  // nothing follows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "raccourci : appui\n");
}

}  // namespace
}  // namespace zelto
