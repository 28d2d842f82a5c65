// The history file: order and limit, trimming, the strict reader, damaged
// files, the clock, writing failures and the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "commun/application.hpp"
#include "commun/systeme.hpp"
#include "reglages/historique.hpp"
#include "reglages/reglages.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Runs the history functions against a real file: the fixture points XDG_DATA_HOME at a new
// temporary directory, so each test starts with no history. Tests add entries with
// ajouter_historique, then check the outcome both through lire_historique and on disk, as raw
// bytes or as files that must or must not exist. The helper a() turns seconds since the epoch into
// the time passed to an add, which makes stored values predictable; an add without a time takes
// the current clock. Lists come back newest first, and failures are compared as whole messages.
system_clock::time_point a(std::int64_t secondes) { return system_clock::time_point(seconds(secondes)); }

class Historique : public ::testing::Test {
 protected:
  fs::path dossier() const { return racine_ / IDENTIFIANT_APPLICATION; }
  fs::path fichier() const { return dossier() / "historique.json"; }
  // Writes the bytes directly, without the serialiser, so a test can plant content the program
  // would refuse to produce. The folder has to be created first because a new fixture has none.
  void poser(const std::string& contenu) {
    fs::create_directories(dossier());
    ecrire(fichier(), contenu);
  }

  DossierTemporaire racine_;
  // Must stay declared after racine_: members are built in declaration order and this initialiser
  // reads the directory's path.
  VariableTemporaire donnees_{"XDG_DATA_HOME", racine_.chemin().string()};
};

// Four adds under a limit of 3 push out the oldest entry, "première". The second text loses its
// outer blanks, while the tab and line break inside the others are kept.
TEST_F(Historique, OrdreEtLimiteAuOctetPres) {
  ASSERT_TRUE(ajouter_historique("première", 3, a(1700000000)).has_value());
  ASSERT_TRUE(ajouter_historique("  deuxième\n", 3, a(1700000100)).has_value());
  ASSERT_TRUE(ajouter_historique("troisième\tavec « guillemets » et \"citation\"", 3, a(1700000200)).has_value());
  ASSERT_TRUE(ajouter_historique("quatrième\nligne\\fin", 3, a(1700000300)).has_value());
  // Compared byte for byte with a stored reference, so a change of layout, key order or escaping
  // fails here even if the list still reads back the same.
  EXPECT_EQ(lire(fichier()), lire(donnees_test() / "reglages" / "historique.json"));
  const std::vector<Entree> attendu = {{1700000300, "quatrième\nligne\\fin"},
                                       {1700000200, "troisième\tavec « guillemets » et \"citation\""},
                                       {1700000100, "deuxième"}};
  EXPECT_EQ(lire_historique(), attendu);
  EXPECT_EQ(etat_historique(), attendu);
  EXPECT_FALSE(fs::exists(dossier() / "historique.json.partiel"));
}

TEST_F(Historique, TexteRogneEtTexteVide) {
  // Trimming covers Unicode blanks such as U+00A0 and U+2003 as well as ASCII ones; the spaces
  // inside the text stay.
  ASSERT_TRUE(ajouter_historique("\u00a0 \n bonjour « toi »\t\u2003\n", 5, a(10)).has_value());
  EXPECT_EQ(lire_historique(), (std::vector<Entree>{{10, "bonjour « toi »"}}));
  const std::string avant = lire(fichier());
  // A text that is blank once trimmed counts as success but adds no entry and leaves the file's
  // bytes as they were.
  for (const char* vide : {"", "   ", "\n\t\u00a0\u3000"}) EXPECT_TRUE(ajouter_historique(vide, 5, a(20)).has_value());
  EXPECT_EQ(lire(fichier()), avant);

  fs::remove(fichier());
  EXPECT_TRUE(ajouter_historique(" \n", 5, a(30)).has_value());
  EXPECT_FALSE(fs::exists(fichier()));
}

TEST_F(Historique, LectureStricte) {
  struct Cas {
    const char* nom;
    std::string texte;
    std::vector<Entree> attendu;  // an error expected when `valide` is false
    bool valide = true;
  };
  // Accepted forms include an entry written as an array, time then text, and unknown keys such as
  // "extra", which are skipped. The time must be an unsigned 64-bit integer: 18446744073709551615
  // passes, one more is refused, and so is 1.0 although its value is whole.
  const Cas cas[] = {
      {"vide", "[]", {}},
      {"forme tableau", R"([[5, "b"], {"text": "a", "extra": [1, {}], "at": 4}])", {{5, "b"}, {4, "a"}}},
      {"u64 maximal", R"([{"at": 18446744073709551615, "text": ""}])", {{18446744073709551615u, ""}}},
      {"blancs après", "[]\n  ", {}},
      {"pas du JSON", "bonjour", {}, false},
      {"fichier vide", "", {}, false},
      {"objet au sommet", R"({"at": 1, "text": "a"})", {}, false},
      {"entrée sans text", R"([{"at": 1}])", {}, false},
      {"entrée sans at", R"([{"text": "a"}])", {}, false},
      {"clé en double", R"([{"at": 1, "text": "a", "at": 2}])", {}, false},
      {"tableau d'un élément", "[[1]]", {}, false},
      {"tableau de trois éléments", R"([[1, "a", 2]])", {}, false},
      {"at négatif", R"([{"at": -1, "text": "a"}])", {}, false},
      {"at avec fraction", R"([{"at": 1.0, "text": "a"}])", {}, false},
      {"at au-delà de 64 bits", R"([{"at": 18446744073709551616, "text": "a"}])", {}, false},
      {"text null", R"([{"at": 1, "text": null}])", {}, false},
      {"entrée textuelle", R"(["a"])", {}, false},
      {"déchets après", "[] []", {}, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto lu = visiter_historique(c.texte);
    EXPECT_EQ(lu.has_value(), c.valide);
    if (lu) {
      EXPECT_EQ(*lu, c.attendu);
    }
    // The same text now goes through the file. A refused one gives no error here but an empty
    // list, which is why the invalid cases carry an empty expected list.
    poser(c.texte);
    EXPECT_EQ(lire_historique(), c.attendu);
  }
}

TEST_F(Historique, FichierEndommageMisDeCoteAvantLaDicteeSuivante) {
  // The third content holds a lone 0xE9 byte, which is not valid UTF-8. The last needs its
  // explicit length of 6, since it contains zero bytes and a plain C string would stop at the
  // first.
  const std::string endommages[] = {"pas du JSON", R"([{"at": 1}])", "[{\"at\": 1, \"text\": \"\xe9\"}]",
                                    std::string("\xff\xfe[\0]\0", 6)};  // UTF-16
  for (const auto& contenu : endommages) {
    SCOPED_TRACE(contenu);
    poser(contenu);
    EXPECT_TRUE(etat_historique().empty());
    EXPECT_EQ(lire(fichier()), contenu);  // a read leaves it alone
    // The add cannot extend a damaged file, so it keeps a copy of its bytes under another name and
    // starts again from an empty list.
    ASSERT_TRUE(ajouter_historique("nouvelle", 10, a(7)).has_value());
    EXPECT_EQ(lire_historique(), (std::vector<Entree>{{7, "nouvelle"}}));
    EXPECT_EQ(lire(dossier() / "historique.json.invalide"), contenu);  // an older one is replaced
  }
  fs::remove(fichier());
  fs::create_directories(fichier());  // unreadable as a file
  EXPECT_TRUE(lire_historique().empty());
}

TEST_F(Historique, Horloge) {
  // Stored times are unsigned, so a moment before 1970 is recorded as 0, whether it is an hour or
  // half a second early.
  ASSERT_TRUE(ajouter_historique("avant 1970", 5, a(-3600)).has_value());
  ASSERT_TRUE(ajouter_historique("une demi-seconde avant", 5, system_clock::time_point(std::chrono::milliseconds(-500)))
                  .has_value());
  // The add reads the clock itself, so its time is bracketed between two readings, compared in
  // whole seconds as the file stores them.
  const auto avant = system_clock::now();
  ASSERT_TRUE(ajouter_historique("maintenant", 5).has_value());
  const auto apres = system_clock::now();
  const auto entrees = lire_historique();
  ASSERT_EQ(entrees.size(), 3u);
  EXPECT_EQ(entrees[2], (Entree{0, "avant 1970"}));
  EXPECT_EQ(entrees[1], (Entree{0, "une demi-seconde avant"}));
  EXPECT_GE(entrees[0].at, static_cast<std::uint64_t>(system_clock::to_time_t(avant)));
  EXPECT_LE(entrees[0].at, static_cast<std::uint64_t>(system_clock::to_time_t(apres)));
}

TEST_F(Historique, LimiteAbaisseeAppliqueeALaDicteeSuivante) {
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(ajouter_historique("n" + std::to_string(i), 50, a(i)).has_value());
  EXPECT_EQ(etat_historique().size(), 50u);  // whatever the setting says now
  // The limit is the one given to this add, and it cuts the whole list: 50 entries plus one become
  // 10, with times 51 down to 42.
  ASSERT_TRUE(ajouter_historique("n51", 10, a(51)).has_value());
  const auto entrees = lire_historique();
  ASSERT_EQ(entrees.size(), 10u);
  for (std::size_t i = 0; i < entrees.size(); ++i) EXPECT_EQ(entrees[i].at, 51 - i);
}

// The page's clear, waited for on the writer thread.
std::expected<void, std::string> effacer_par_la_page() {
  // effacer_historique reports through a continuation instead of a return value; this wrapper
  // turns that into an ordinary result.
  return attendre_suite<std::expected<void, std::string>>([](auto suite) { effacer_historique(std::move(suite)); });
}

// Clearing removes the file instead of writing an empty list, and succeeds when there is none. A
// later add starts from nothing.
TEST_F(Historique, Effacement) {
  EXPECT_TRUE(effacer_par_la_page().has_value());  // no file
  ASSERT_TRUE(ajouter_historique("a", 5, a(1)).has_value());
  EXPECT_TRUE(effacer_par_la_page().has_value());
  EXPECT_FALSE(fs::exists(fichier()));
  EXPECT_TRUE(etat_historique().empty());
  ASSERT_TRUE(ajouter_historique("b", 5, a(2)).has_value());
  EXPECT_EQ(lire_historique(), (std::vector<Entree>{{2, "b"}}));
  EXPECT_TRUE(effacer_fichier_historique().has_value());
  EXPECT_FALSE(fs::exists(fichier()));
}

TEST_F(Historique, EffacementRefuse) {
  // A non-empty directory in the file's place makes the removal fail; the error must be reported
  // and the content left alone.
  fs::create_directories(fichier() / "occupe");
  EXPECT_EQ(effacer_par_la_page().error(), "Historique non effacé : " + description_erreur(EISDIR));
  EXPECT_TRUE(fs::exists(fichier() / "occupe"));
}

TEST_F(Historique, SansHomeNiXdg) {
  // Both variables must go, as HOME is the fallback when XDG_DATA_HOME is unset. Reading then
  // yields an empty list, while adding and clearing return the error.
  VariableTemporaire home("HOME", std::nullopt);
  VariableTemporaire xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_TRUE(lire_historique().empty());
  EXPECT_EQ(ajouter_historique("a", 5).error(), "Variable HOME absente.");
  EXPECT_EQ(effacer_fichier_historique().error(), "Variable HOME absente.");
}

TEST_F(Historique, DossierNonCreable) {
  ecrire(racine_ / "fichier", "");
  // A path that runs through a regular file cannot be created as a directory, hence ENOTDIR.
  VariableTemporaire xdg("XDG_DATA_HOME", (racine_ / "fichier" / "sous").string());
  EXPECT_EQ(ajouter_historique("a", 5).error(), "Répertoire non créé : " + description_erreur(ENOTDIR));
}

TEST_F(Historique, NonSerialisableRienNEstEcrit) {
  ASSERT_TRUE(ajouter_historique("a", 5, a(1)).has_value());
  const std::string avant = lire(fichier());
  // The byte 0xFF never occurs in UTF-8. Serialisation must fail before the file is touched, so
  // the earlier entry survives.
  EXPECT_EQ(ajouter_historique("b\xff", 5, a(2)).error(), "Historique non sérialisé : invalid UTF-8 in `text`");
  EXPECT_EQ(lire(fichier()), avant);
}

TEST_F(Historique, TemporaireNonInscriptible) {
  ASSERT_TRUE(ajouter_historique("a", 5, a(1)).has_value());
  const std::string avant = lire(fichier());
  // A directory holding the temporary's name stops it from being opened for writing. The history
  // file is replaced only after that step, so its bytes are unchanged.
  fs::create_directory(dossier() / "historique.json.partiel");
  EXPECT_EQ(ajouter_historique("b", 5, a(2)).error(), "Historique non écrit : " + description_erreur(EISDIR));
  EXPECT_EQ(lire(fichier()), avant);
}

TEST_F(Historique, RenommageRefuseNeLaissePasDeTemporaire) {
  // Here the temporary can be written, but renaming it over a directory fails. It must then be
  // removed, and the directory must not be set aside as a damaged history.
  fs::create_directories(fichier() / "occupe");
  EXPECT_EQ(ajouter_historique("a", 5, a(1)).error(), "Historique non posé : " + description_erreur(EISDIR));
  EXPECT_FALSE(fs::exists(dossier() / "historique.json.partiel"));
  EXPECT_TRUE(fs::is_directory(fichier() / "occupe"));
  EXPECT_FALSE(fs::exists(dossier() / "historique.json.invalide"));
}

TEST_F(Historique, FormeCompacte) {
  // An empty list gives the same text whichever flag is passed. With false, no blanks separate the
  // tokens and accented letters stay as they are, not as escapes.
  EXPECT_EQ(*serialiser_historique({}, false), "[]");
  EXPECT_EQ(*serialiser_historique({}, true), "[]");
  EXPECT_EQ(*serialiser_historique({{2, "b \"é\"\n"}, {1, "a"}}, false),
            R"([{"at":2,"text":"b \"é\"\n"},{"at":1,"text":"a"}])");
}

TEST_F(Historique, AjoutsSimultanesSansPerte) {
  // Each job loads, inserts and writes the whole list: unserialised, one
  // job's write drops another's entry.
  std::vector<std::thread> fils;
  for (int n = 0; n < 8; ++n)
    fils.emplace_back([n] {
      // The limit of 1000 is far above the 160 adds, so a missing text means a lost write and not
      // trimming. Each text is unique, so the set's size counts the surviving entries.
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(ajouter_historique(fmt::format("{}-{}", n, i), 1000).has_value());
    });
  for (auto& f : fils) f.join();
  std::set<std::string> textes;
  for (const auto& entree : lire_historique()) textes.insert(entree.text);
  EXPECT_EQ(textes.size(), 160u);
}

}  // namespace
}  // namespace zelto::test
