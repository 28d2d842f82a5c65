// The settings file: strict readers (text and parsed value), the exact file
// bytes, load, save and its failures, the command bodies.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "commun/application.hpp"
#include "commun/systeme.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/fichier_reglages.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// Checks the settings record on its way between text and disk: reading JSON text or an already
// parsed value, writing the indented and compact forms, then loading, saving and setting aside the
// real file. Expected records are built as the defaults plus a few changes, and a rich one is
// compared byte for byte with a reference file. The file tests work in a temporary folder given
// through XDG_CONFIG_HOME, and capture standard error where messages matter. The last ones save
// from a child process without privileges and from several threads at once.
Reglages avec(const std::function<void(Reglages&)>& changer) {
  Reglages r = defaut_reglages();
  changer(r);
  return r;
}

// The record held by tests/donnees/reglages/riche.json.
Reglages riche() {
  // Each value must already be in its normal form: a test below saves this record and expects it
  // back unchanged, so a value that normalisation alters would break that test as well as the
  // reference file.
  return avec([](Reglages& r) {
    r.hotkey = "Ctrl+Alt+É";
    // Quotes, a backslash, characters with a short escape such as a tab, and control characters
    // without one all have to go through the escaping.
    r.microphone = "Micro « USB » \"interne\"\t\\ \x01\b\f\n\r\x1f";
    r.min_duration_ms = 0;
    r.max_duration_s = 3600;
    r.silence_threshold = 0.35f;
    r.start_beep = false;
    r.beep_frequency_hz = 1000;
    r.beep_duration_ms = 10;
    r.pause_media = true;
    r.model = "large-v3";
    r.language = " fr ";
    r.threads = 8;
    r.temperature = 1.0f;
    r.live_transcription = true;
    r.injection_delay_ms = 2000;
    r.auto_enter = true;
    r.leading_space = true;
    r.auto_capitalize = false;
    r.french_typography = false;
    r.copy_to_clipboard = true;
    // The empty rule is deliberate data: a save keeps it, just as it keeps the blank vocabulary
    // term and the spaces around the language.
    r.substitutions = {{"virgule", ",", false}, {"Point à la ligne", ".\n", true}, {"", "", false}};
    r.vocabulary = {"Zelto", "ça « va »", "   ", "日本語"};
    r.notifications = false;
    r.history_size = 100;
    r.auto_update = false;
    r.log_level = "debug";
    r.show_advanced = true;
  });
}

// Gives the raw content of a reference file, so comparisons with it cover whitespace and the final
// bytes too.
std::string dorure(const char* nom) { return lire(donnees_test() / "reglages" / nom); }

// Turns an error of the text reader into the one expected from the value reader, which has no text
// to point into. The pattern is anchored at the end, so only the final position is removed.
std::string sans_position(const std::string& erreur) {
  return std::regex_replace(erreur, std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

// The 29 values of a record as the elements of the array form.
std::string elements(const Reglages& r) {
  // The array form is read by position, so the keys must stay in written order; plain
  // nlohmann::json would sort them by name.
  const auto objet = nlohmann::ordered_json::parse(*serialiser_reglages(r, false));
  std::string texte;
  for (const auto& [cle, valeur] : objet.items()) texte += (texte.empty() ? "" : ",") + valeur.dump();
  return texte;
}

// ---- readers

struct CasLecture {
  const char* nom;
  std::string texte;
  // When set, the text must be accepted and give exactly this record; when empty, the reader must
  // fail with exactly the error text.
  std::optional<Reglages> attendu;  // or the error below
  std::string erreur = {};
  // False where the general parser refuses the text or loses the detail under test, such as a
  // repeated key or the digits of an integer beyond 64 bits.
  bool aussi_valeur = true;  // nlohmann's own parse keeps what the case is about
};

TEST(LectureReglages, Table) {
  const float infini = std::numeric_limits<float>::infinity();
  const std::string vingt_neuf = "[" + elements(riche()) + "]";
  // One element too many. The error is expected at the closing bracket, hence a column equal to
  // the length of the text.
  const std::string trente = "[" + elements(riche()) + ",0]";
  // Quoted values keep their first 60 characters (not bytes), then "…".
  std::string e59;
  // Each é takes two bytes in UTF-8, so 59 of them and an x make 60 characters but 119 bytes. A
  // limit counted in bytes would cut this value too early.
  for (int i = 0; i < 59; ++i) e59 += "é";
  const std::string soixante = R"({"threads": ")" + e59 + "x\"}";
  const std::string soixante_et_un = R"({"threads": ")" + e59 + "xy\"}";
  const std::string chiffres(100, '7');
  // Far too long for any 64-bit integer, yet the message must still call it an integer and quote
  // its digits as written.
  const std::string long_entier = R"({"threads": )" + chiffres + "}";
  // The leading 1 and the point count among the 60 characters kept, which leaves room for 58
  // sevens in the message.
  const std::string long_reel = R"({"threads": 1.)" + chiffres + "}";
  // Each of these texts ends with one closing brace, so the value's last byte is at size minus
  // one. Columns count bytes, not characters, which is why the size of the string can serve
  // directly.
  const auto colonne = [](const std::string& texte) { return texte.size() - 1; };
  // Error columns start at 1: in {"hotkey": 5} the 5 stands at column 12, while an empty file
  // gives column 0 because nothing was read. Missing keys keep their defaults, but a known key
  // with a wrong type rejects the whole text.
  const CasLecture cas[] = {
      {"60 caractères cités entiers",
       soixante,
       {},
       fmt::format("invalid type: string \"{}x\", expected u32 at line 1 column {}", e59, colonne(soixante))},
      {"61 caractères coupés",
       soixante_et_un,
       {},
       fmt::format("invalid type: string \"{}x…\", expected u32 at line 1 column {}", e59, colonne(soixante_et_un))},
      {"long entier coupé",
       long_entier,
       {},
       fmt::format("invalid value: integer `{}…`, expected u32 at line 1 column {}", chiffres.substr(0, 60),
                   colonne(long_entier)),
       false},
      {"long réel coupé",
       long_reel,
       {},
       fmt::format("invalid type: floating point `1.{}…`, expected u32 at line 1 column {}", chiffres.substr(0, 58),
                   colonne(long_reel)),
       false},
      {"objet vide", "{}", defaut_reglages()},
      {"tableau vide", " [ ] ", defaut_reglages()},
      {"fichier complet", dorure("riche.json"), riche()},
      {"tableau de 29", vingt_neuf, riche()},
      {"tableau de 30",
       trente,
       {},
       fmt::format("invalid length 30, expected fewer elements in array at line 1 column {}", trente.size())},
      {"tableau court", R"(["F1", "Mic"])", avec([](Reglages& r) { r.hotkey = "F1", r.microphone = "Mic"; })},
      {"clé inconnue sautée", R"({"inconnu": {"a": [1, {"b": null}], "c": -2.5e3}, "threads": 8})",
       avec([](Reglages& r) { r.threads = 8; })},
      {"clé inconnue répétée", R"({"x": 1, "x": 2})", defaut_reglages()},
      {"casse des clés", R"({"Threads": 8})", defaut_reglages()},
      {"clé en double", R"({"hotkey": "a", "hotkey": "b"})", {}, "duplicate field `hotkey` at line 1 column 25", false},
      {"règle sans to", R"({"substitutions": [{"from": "a"}]})", {}, "missing field `to` at line 1 column 32"},
      {"règle sans from ni to", R"({"substitutions": [{}]})", {}, "missing field `from` at line 1 column 21"},
      {"règle avec clé en double",
       R"({"substitutions": [{"from": "a", "to": "b", "to": "c"}]})",
       {},
       "duplicate field `to` at line 1 column 49",
       false},
      {"règle avec clé inconnue", R"({"substitutions": [{"x": [], "to": "b", "from": "a"}]})", avec([](Reglages& r) {
         // The keys of a rule may come in either order, unknown ones are skipped, and
         // case_sensitive is false when absent.
         r.substitutions = {{"a", "b", false}};
       })},
      {"règle en tableau de 2", R"({"substitutions": [["a", "b"]]})", avec([](Reglages& r) {
         // A rule in array form may stop after two elements, the third then being false; one
         // element is not enough.
         r.substitutions = {{"a", "b", false}};
       })},
      {"règle en tableau de 3", R"({"substitutions": [["a", "b", true]]})", avec([](Reglages& r) {
         // Three elements is the full length of a rule; a fourth is refused rather than ignored.
         r.substitutions = {{"a", "b", true}};
       })},
      {"règle en tableau de 1",
       R"({"substitutions": [["a"]]})",
       {},
       "invalid length 1, expected struct Substitution with 3 elements at line 1 column 24"},
      {"règle en tableau de 0",
       R"({"substitutions": [[]]})",
       {},
       "invalid length 0, expected struct Substitution with 3 elements at line 1 column 21"},
      {"règle en tableau de 4",
       R"({"substitutions": [["a", "b", true, 1]]})",
       {},
       "invalid length 4, expected fewer elements in array at line 1 column 38"},
      {"règle d'un autre type",
       R"({"substitutions": ["a"]})",
       {},
       "invalid type: string \"a\", expected struct Substitution at line 1 column 22"},
      {"chaîne au sommet", R"("x")", {}, "invalid type: string \"x\", expected struct Reglages at line 1 column 3"},
      {"nombre au sommet", "12", {}, "invalid type: integer `12`, expected struct Reglages at line 1 column 2"},
      {"null au sommet", "null", {}, "invalid type: null, expected struct Reglages at line 1 column 4"},
      {"texte attendu", R"({"hotkey": 5})", {}, "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"booléen attendu",
       R"({"start_beep": "oui"})",
       {},
       "invalid type: string \"oui\", expected a boolean at line 1 column 20"},
      {"booléen en entier",
       R"({"start_beep": 1})",
       {},
       "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {"liste attendue",
       R"({"vocabulary": "mot"})",
       {},
       "invalid type: string \"mot\", expected a sequence at line 1 column 20"},
      {"terme non textuel",
       R"({"vocabulary": ["a", 1]})",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 22"},
      {"flottant textuel",
       R"({"silence_threshold": "0.5"})",
       {},
       "invalid type: string \"0.5\", expected f32 at line 1 column 27"},
      {"entier avec fraction",
       R"({"min_duration_ms": 300.0})",
       {},
       "invalid type: floating point `300.0`, expected u32 at line 1 column 25"},
      {"entier avec exposant",
       R"({"threads": 3e0})",
       {},
       "invalid type: floating point `3e0`, expected u32 at line 1 column 15",
       false},
      {"entier négatif",
       R"({"history_size": -1})",
       {},
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"moins zéro", R"({"history_size": -0})", defaut_reglages()},
      {"u32 maximal", R"({"threads": 4294967295})", avec([](Reglages& r) { r.threads = 4294967295u; })},
      {"u32 dépassé",
       R"({"threads": 4294967296})",
       {},
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"au-delà de 64 bits",
       R"({"threads": 18446744073709551616})",
       {},
       "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 32",
       false},
      {"seuil en entier", R"({"silence_threshold": 1})", avec([](Reglages& r) { r.silence_threshold = 1.0f; })},
      {"flottant hors limites", R"({"temperature": 1e39, "silence_threshold": -1e39})",
       avec([infini](Reglages& r) { r.temperature = infini, r.silence_threshold = -infini; })},
      // Halfway between two floats plus a hair: rounding through a double lands
      // on the halfway point and then on the even neighbour below.
      {"arrondi unique", R"({"temperature": 0.5000000298023223876953126})",
       avec([](Reglages& r) { r.temperature = std::nextafter(0.5f, 1.0f); }), "", false},
      {"null pour un texte",
       R"({"microphone": null})",
       {},
       "invalid type: null, expected a string at line 1 column 19"},
      {"null pour une liste",
       R"({"substitutions": null})",
       {},
       "invalid type: null, expected a sequence at line 1 column 22"},
      {"null dans le tableau", "[null]", {}, "invalid type: null, expected a string at line 1 column 5"},
      {"null pour case_sensitive",
       R"({"substitutions": [["a", "b", null]]})",
       {},
       "invalid type: null, expected a boolean at line 1 column 34"},
      {"objet pour un entier", R"({"threads": {}})", {}, "invalid type: map, expected u32 at line 1 column 13"},
      {"échappements", R"({"hotkey": "\u00e9\ud83d\ude00\/"})", avec([](Reglages& r) { r.hotkey = "é😀/"; })},
      {"surrogat isolé",
       R"({"hotkey": "\ud83d"})",
       {},
       "lone leading surrogate in hex escape at line 1 column 19",
       false},
      {"octets non UTF-8", "{\"microphone\": \"\xff\"}", {}, "invalid UTF-8 in string at line 1 column 18", false},
      {"caractère de contrôle brut",
       "{\"hotkey\": \"a\tb\"}",
       {},
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14",
       false},
      {"déchets après la valeur", "{} x", {}, "trailing characters at line 1 column 4", false},
      {"deux valeurs", "{}{}", {}, "trailing characters at line 1 column 3", false},
      {"blancs après la valeur", "{}\n\t \r\n", defaut_reglages()},
      {"fichier vide", "", {}, "EOF while parsing a value at line 1 column 0", false},
      {"JSON interrompu", "{\n  \"hotkey\": \"a\"", {}, "EOF while parsing an object at line 2 column 15", false},
      {"virgule finale", "{\n  \"threads\": 1,\n}", {}, "trailing comma at line 3 column 1", false},
      {"deux-points manquant", R"({"threads" 1})", {}, "expected `:` at line 1 column 12", false},
      {"littéral faux", R"({"start_beep": tru})", {}, "expected ident at line 1 column 19", false},
      {"nombre à zéro initial", R"({"threads": 01})", {}, "invalid number at line 1 column 14", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The text reader runs on every row, and its errors are compared with their position included.
    const auto lu = visiter_reglages(c.texte);
    if (c.attendu) {
      ASSERT_TRUE(lu.has_value()) << lu.error();
      EXPECT_EQ(*lu, *c.attendu);
    } else {
      ASSERT_FALSE(lu.has_value());
      EXPECT_EQ(lu.error(), c.erreur);
    }
    if (!c.aussi_valeur) continue;
    // The same text then goes through the general parser and the value reader. Both readers must
    // agree on the record, and on the error once its position is removed.
    const auto valeur = visiter_reglages_valeur(nlohmann::json::parse(c.texte));
    if (c.attendu) {
      ASSERT_TRUE(valeur.has_value()) << valeur.error();
      EXPECT_EQ(*valeur, *c.attendu);
    } else {
      ASSERT_FALSE(valeur.has_value());
      EXPECT_EQ(valeur.error(), sans_position(c.erreur));
    }
  }
}

TEST(LectureReglages, ValeurConstruiteEnCode) {
  // Values that no parse produces but a caller can build.
  EXPECT_EQ(visiter_reglages_valeur(nlohmann::json{{"threads", -3}}).error(),
            "invalid value: integer `-3`, expected u32");
  // The library stores a string without checking its encoding, so invalid bytes can reach the
  // value reader and have to be refused there.
  EXPECT_EQ(visiter_reglages_valeur(nlohmann::json{{"hotkey", "\xff"}}).error(), "invalid UTF-8 in string");
  // This fits in a double but not in a float, and becomes infinity just as 1e39 does in the table.
  EXPECT_EQ(visiter_reglages_valeur(nlohmann::json{{"temperature", 1e300}})->temperature,
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(visiter_reglages_valeur(nlohmann::json{{"silence_threshold", 7}})->silence_threshold, 7.0f);
  // The array is both too long and wrong from its first element. The type error wins, because
  // elements are read in order before the excess is noticed.
  EXPECT_EQ(visiter_reglages_valeur(nlohmann::json(std::vector<int>(30, 1))).error(),
            "invalid type: integer `1`, expected a string");
}

TEST(LectureReglages, ProfondeurSansLimiteDansUneCleInconnue) {
  // Skipping with one nested call per level could exhaust the stack at this depth, and a fixed
  // depth limit would turn an ignored key into an error.
  const std::size_t profondeur = 200000;
  const std::string texte = "{\"x\": " + std::string(profondeur, '[') + std::string(profondeur, ']') + "}";
  EXPECT_EQ(visiter_reglages(texte), defaut_reglages());
}

// ---- written forms

TEST(FormesReglages, DefautsAuOctetPres) {
  // The reference file fixes names, order, indentation and number format. Changing a default
  // therefore means updating defauts.json and the compact text below together.
  EXPECT_EQ(*serialiser_reglages(defaut_reglages(), true), dorure("defauts.json"));
}

// Covers what the defaults leave empty: escaped characters, text outside ASCII, rules and
// vocabulary.
TEST(FormesReglages, RecordRicheAuOctetPres) { EXPECT_EQ(*serialiser_reglages(riche(), true), dorure("riche.json")); }

TEST(FormesReglages, FormeCompacte) {
  // The compact form has the same keys in the same order without any spacing. Floats keep their
  // fraction, so a zero temperature is written 0.0 and not 0.
  EXPECT_EQ(*serialiser_reglages(defaut_reglages(), false),
            R"({"hotkey":"Ctrl+Alt+Space","microphone":"","min_duration_ms":300,"max_duration_s":120,)"
            R"("silence_threshold":0.01,"start_beep":true,"end_beep":true,"beep_frequency_hz":880,)"
            R"("beep_duration_ms":80,"pause_media":false,"model":"small","language":"auto","threads":4,)"
            R"("temperature":0.0,"live_transcription":false,"compute":"linux-x64-cpu","injection_delay_ms":0,)"
            R"("auto_enter":false,"leading_space":false,"auto_capitalize":true,"french_typography":true,)"
            R"("copy_to_clipboard":false,"substitutions":[],"vocabulary":[],"notifications":true,)"
            R"("history_size":0,"auto_update":true,"log_level":"info","show_advanced":false})");
  const auto regle = serialiser_reglages(avec([](Reglages& r) { r.substitutions = {{"a", "b", true}}; }), false);
  EXPECT_NE(regle->find(R"("substitutions":[{"from":"a","to":"b","case_sensitive":true}])"), std::string::npos);
}

TEST(FormesReglages, RelectureDesDeuxFormes) {
  // What either form writes must come back as the same record through both readers; otherwise a
  // load followed by a save would alter settings.
  for (bool joli : {true, false}) {
    EXPECT_EQ(visiter_reglages(*serialiser_reglages(riche(), joli)), riche());
    EXPECT_EQ(visiter_reglages_valeur(nlohmann::json::parse(*serialiser_reglages(riche(), joli))), riche());
  }
}

TEST(FormesReglages, CeQuiNeSeRelitPas) {
  // JSON has no notation for NaN, so the writer fails and names the field instead of producing
  // text that could not be read back.
  EXPECT_EQ(serialiser_reglages(avec([](Reglages& r) { r.temperature = NAN; }), true).error(),
            "non-finite number in `temperature`");
  EXPECT_EQ(serialiser_reglages(avec([](Reglages& r) {
                                  // This byte opens a two-byte UTF-8 sequence whose second byte is
                                  // missing. The error names the list, not the position of the bad
                                  // term.
                                  r.vocabulary = {"ok", "\xc3"};
                                }),
                                false)
                .error(),
            "invalid UTF-8 in `vocabulary`");
  EXPECT_EQ(serialiser_reglages(avec([](Reglages& r) {
                                  // Text nested inside a rule is checked too, and reported under
                                  // the name of the outer field.
                                  r.substitutions = {{"a", "\xff"}};
                                }),
                                false)
                .error(),
            "invalid UTF-8 in `substitutions`");
}

TEST(FormesReglages, ReponsesDeLaPage) {
  // The page receives the compact form, and an error reaches it with its text unchanged.
  EXPECT_EQ(*repondre_reglages(defaut_reglages()), *serialiser_reglages(defaut_reglages(), false));
  EXPECT_EQ(repondre_reglages(std::unexpected(std::string("Écriture impossible : x"))).error(),
            "Écriture impossible : x");
}

// ---- the file

// Standard error of this process, captured for one scope.
class CaptureErreur {
 public:
  // Redirects descriptor 2 itself, so text is caught whether it is written through stdio or
  // straight to the descriptor. The duplicate taken first is what allows the original to be put
  // back.
  CaptureErreur() : fichier_(std::tmpfile()), ancien_(::dup(2)) { ::dup2(::fileno(fichier_), 2); }
  ~CaptureErreur() {
    restaurer();
    std::fclose(fichier_);
  }
  std::string texte() {
    // Reading ends the capture: anything printed after this call goes to the original standard
    // error.
    restaurer();
    std::string resultat;
    // The captured writes went through a duplicate descriptor that shares this file's offset, so
    // the stream has to return to the start before reading.
    std::rewind(fichier_);
    char tampon[4096];
    while (std::size_t n = std::fread(tampon, 1, sizeof tampon, fichier_)) resultat.append(tampon, n);
    return resultat;
  }

 private:
  void restaurer() {
    // Makes a second call harmless, since the destructor runs this again after texte() has already
    // done so.
    if (ancien_ < 0) return;
    // Must come before descriptor 2 is switched back, so that any text still buffered lands in the
    // capture.
    std::fflush(stderr);
    ::dup2(ancien_, 2);
    ::close(ancien_);
    ancien_ = -1;
  }
  std::FILE* fichier_;
  // Duplicate of the original descriptor 2, or -1 once it has been put back.
  int ancien_;
};

class FichierReglages : public ::testing::Test {
 protected:
  fs::path dossier() const { return racine_ / IDENTIFIANT_APPLICATION; }
  fs::path fichier() const { return dossier() / "reglages.json"; }
  // Creates the folder on demand. A test that does not call this starts without one, and can check
  // that reading alone creates nothing.
  void poser(const std::string& contenu) {
    fs::create_directories(dossier());
    ecrire(fichier(), contenu);
  }

  // Declared first because the variable below takes its path from it.
  DossierTemporaire racine_;
  VariableTemporaire configuration_{"XDG_CONFIG_HOME", racine_.chemin().string()};
};

TEST_F(FichierReglages, SansFichierLesDefautsSansRienCreer) {
  CaptureErreur erreur;
  EXPECT_EQ(charger_reglages(), defaut_reglages());
  EXPECT_EQ(lire_reglages(), defaut_reglages());
  EXPECT_EQ(erreur.texte(), "");
  EXPECT_FALSE(fs::exists(dossier()));
  // The path is answered even when neither the file nor its folder exists.
  EXPECT_EQ(chemin_reglages(), fichier().string());
  EXPECT_EQ(chemin_fichier_reglages(), fichier().string());
}

TEST_F(FichierReglages, ChargementNormaliseSansToucherAuFichier) {
  poser(R"({"threads": 0, "model": "Small", "inconnu": 1})");
  // Only threads differs from the defaults: 0 is raised to 1, and "Small" comes back as "small",
  // which is the default model.
  const Reglages attendu = avec([](Reglages& r) { r.threads = 1; });
  EXPECT_EQ(charger_reglages(), attendu);
  EXPECT_EQ(lire_reglages(), attendu);
  // Normalisation applies to the record in memory; a load must not write it back.
  EXPECT_EQ(lire(fichier()), R"({"threads": 0, "model": "Small", "inconnu": 1})");
}

TEST_F(FichierReglages, ChargementDUnFichierRejeteSilencieuxEtSansMiseDeCote) {
  // An empty file, JSON cut short, a wrong type and a byte that is not UTF-8 are all rejected, but
  // this kind of load must neither print nor move the file.
  for (const std::string contenu : {"", "{\"hotkey\": ", "{\"min_duration_ms\": 300.0}", "{\"a\"\xff: 1}"}) {
    poser(contenu);
    CaptureErreur erreur;
    EXPECT_EQ(charger_reglages(), defaut_reglages());
    EXPECT_EQ(erreur.texte(), "");
    EXPECT_EQ(lire(fichier()), contenu);
    EXPECT_FALSE(fs::exists(dossier() / "reglages.json.invalide"));
  }
}

TEST_F(FichierReglages, LectureParLaPageMetDeCoteUnFichierRejete) {
  for (const std::string contenu :
       {"", "{\"hotkey\": ", "{\"min_duration_ms\": 300.0}", "{\"hotkey\":\"a\",\"hotkey\":\"b\"}"}) {
    SCOPED_TRACE(contenu);
    poser(contenu);
    CaptureErreur erreur;
    EXPECT_EQ(lire_reglages(), defaut_reglages());
    // The line must carry the reader's own reason, so the expected text is built by reading the
    // same content again.
    EXPECT_EQ(erreur.texte(),
              "Settings file is invalid (" + visiter_reglages(contenu).error() + "), falling back to defaults\n");
    EXPECT_FALSE(fs::exists(fichier()));
    EXPECT_EQ(lire(dossier() / "reglages.json.invalide"), contenu);  // an older one is replaced
    // A second capture can start here because texte() has already restored descriptor 2. With the
    // file moved away, the next read finds nothing to complain about.
    CaptureErreur ensuite;
    EXPECT_EQ(lire_reglages(), defaut_reglages());
    EXPECT_EQ(ensuite.texte(), "");
  }
}

TEST_F(FichierReglages, UneValeurEnormeNeFaitQuUneLigneCourte) {
  // As large as a file that is still read can be.
  const std::string valeur(TAILLE_MAX_FICHIER_JSON - 64, 'a');
  // The text around the value takes 15 bytes, fewer than the 64 left free, so the file stays
  // within the size limit and is refused for its type alone.
  const std::string contenu = R"({"threads": ")" + valeur + "\"}";
  poser(contenu);
  CaptureErreur erreur;
  EXPECT_EQ(lire_reglages(), defaut_reglages());
  // Of a value of many megabytes, only 60 characters and the ellipsis may reach standard error.
  EXPECT_EQ(erreur.texte(),
            fmt::format("Settings file is invalid (invalid type: string \"{}…\", expected u32 at line 1 "
                        "column {}), falling back to defaults\n",
                        valeur.substr(0, 60), contenu.size() - 1));
  EXPECT_FALSE(fs::exists(fichier()));
  // Compared inside EXPECT_TRUE so that a failure does not print both huge strings.
  EXPECT_TRUE(lire(dossier() / "reglages.json.invalide") == contenu);
}

TEST_F(FichierReglages, FichierIllisibleNonMisDeCote) {
  // A folder stands at the file's path, so the read itself fails. That says nothing about the
  // content, hence no message and no setting aside.
  fs::create_directories(fichier());  // nothing to read in its place
  CaptureErreur erreur;
  EXPECT_EQ(lire_reglages(), defaut_reglages());
  EXPECT_EQ(charger_reglages(), defaut_reglages());
  EXPECT_EQ(erreur.texte(), "");
  EXPECT_TRUE(fs::is_directory(fichier()));
  EXPECT_FALSE(fs::exists(dossier() / "reglages.json.invalide"));
}

TEST_F(FichierReglages, SansHomeNiXdg) {
  VariableTemporaire home("HOME", std::nullopt);
  // The fixture has set this variable, and with it the path would resolve without HOME.
  VariableTemporaire xdg("XDG_CONFIG_HOME", std::nullopt);
  // The command gives the error text in place of a path, whereas a save reports it as an error.
  EXPECT_EQ(chemin_reglages(), "Variable HOME absente.");
  EXPECT_EQ(enregistrer_reglages(defaut_reglages()).error(), "Variable HOME absente.");
  CaptureErreur erreur;
  EXPECT_EQ(charger_reglages(), defaut_reglages());
  EXPECT_EQ(lire_reglages(), defaut_reglages());
  EXPECT_EQ(erreur.texte(), "Variable HOME absente.\n");  // the command only
}

TEST_F(FichierReglages, CheminNonUtf8) {
  VariableTemporaire xdg("XDG_CONFIG_HOME", std::nullopt);
  // A HOME that is not valid UTF-8 is treated as if it were absent.
  VariableTemporaire home("HOME", "/h\xff");
  EXPECT_EQ(chemin_reglages(), "Variable HOME absente.");
}

TEST_F(FichierReglages, DefautsDeLaPageSansEcrire) {
  const Reglages r = reglages_par_defaut();
  EXPECT_EQ(r, defaut_reglages());
  EXPECT_EQ(r.compute, "linux-x64-cpu");
  EXPECT_FALSE(fs::exists(dossier()));
}

// The page's save, which answers from the writer thread once the file is written.
std::expected<Reglages, std::string> ecrire_par_la_page(Reglages reglages) {
  // Turns the callback form of the save into a plain return value: the suite passed on receives
  // the answer, which is then handed back to the test.
  return attendre_suite<std::expected<Reglages, std::string>>(
      [&](auto suite) { ecrire_reglages(std::move(reglages), std::move(suite)); });
}

TEST_F(FichierReglages, EnregistrementAuxOctetsDuFichierDeReference) {
  EXPECT_EQ(enregistrer_reglages(defaut_reglages()), defaut_reglages());
  EXPECT_EQ(lire(fichier()), dorure("defauts.json"));
  // The blocking save and the page's save must write the same bytes; this one also replaces an
  // existing file.
  EXPECT_EQ(ecrire_par_la_page(riche()), riche());
  EXPECT_EQ(lire(fichier()), dorure("riche.json"));
  EXPECT_EQ(charger_reglages(), riche());
  EXPECT_FALSE(fs::exists(dossier() / "reglages.json.tmp"));
}

TEST_F(FichierReglages, EnregistrementNormaliseEtCreeLesDossiers) {
  // Neither a nor b exists, so the save has to create the whole chain of folders.
  VariableTemporaire profond("XDG_CONFIG_HOME", (racine_ / "a" / "b").string());
  // The save returns the normalised record: 0 becomes 1 and "INFO" becomes "info", the default
  // level, which leaves threads as the only difference.
  const auto enregistre = enregistrer_reglages(avec([](Reglages& r) { r.threads = 0, r.log_level = "INFO"; }));
  ASSERT_TRUE(enregistre.has_value()) << enregistre.error();
  EXPECT_EQ(*enregistre, avec([](Reglages& r) { r.threads = 1; }));
  // Hides the fixture's fichier(), which leaves out the a/b folders used here.
  const auto fichier = racine_ / "a" / "b" / IDENTIFIANT_APPLICATION / "reglages.json";
  EXPECT_EQ(visiter_reglages(lire(fichier)), *enregistre);
}

TEST_F(FichierReglages, UneRegleEnTableauEstReecriteEnObjet) {
  poser(R"({"substitutions": [["virgule", ","]], "inconnu": true})");
  // Loading and saving is enough to convert the file: the short array becomes an object with all
  // three keys, case_sensitive included.
  ASSERT_TRUE(enregistrer_reglages(charger_reglages()).has_value());
  const std::string texte = lire(fichier());
  EXPECT_NE(texte.find("{\n      \"from\": \"virgule\",\n      \"to\": \",\",\n      \"case_sensitive\": false\n    }"),
            std::string::npos);
  // Unknown keys are skipped on reading, so they do not survive the next save.
  EXPECT_EQ(texte.find("inconnu"), std::string::npos);
}

TEST_F(FichierReglages, DossierNonCreable) {
  ecrire(racine_ / "fichier", "");
  // The configuration root is a regular file, so no folder can be created beneath it and the
  // system answers ENOTDIR.
  VariableTemporaire xdg("XDG_CONFIG_HOME", (racine_ / "fichier").string());
  EXPECT_EQ(enregistrer_reglages(defaut_reglages()).error(),
            "Répertoire de configuration non créé : " + description_erreur(ENOTDIR));
}

TEST_F(FichierReglages, NonSerialisableRienNEstEcrit) {
  poser("{}");
  EXPECT_EQ(enregistrer_reglages(avec([](Reglages& r) { r.hotkey = "F\xff"; })).error(),
            "Réglages non sérialisables : invalid UTF-8 in `hotkey`");
  // A record that cannot be turned into text must leave the existing file as it was.
  EXPECT_EQ(lire(fichier()), "{}");
}

TEST_F(FichierReglages, TemporaireNonInscriptible) {
  poser("{\"threads\": 2}");
  // A folder with the temporary file's name prevents it from being opened for writing, so the save
  // fails before the real file is replaced.
  fs::create_directory(dossier() / "reglages.json.tmp");
  EXPECT_EQ(enregistrer_reglages(defaut_reglages()).error(),
            "Enregistrement impossible : un dossier porte le nom du fichier.");
  EXPECT_EQ(lire(fichier()), "{\"threads\": 2}");
}

// Runs `corps` in a child process that has dropped root's rights (root writes
// through any permission bits), and gives back what it returned.
std::string sans_privileges(const std::function<std::string()>& corps) {
  // The child's memory is separate from the parent's, so its result has to travel back through a
  // pipe.
  int tube[2];
  if (::pipe(tube) != 0) return "pipe";
  const pid_t enfant = ::fork();
  if (enfant == 0) {
    ::close(tube[0]);
    // The groups must go before the user: once setuid has given up root, the process may no longer
    // change them. A process that is not root skips all three calls.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    const std::string texte = corps();
    if (::write(tube[1], texte.data(), texte.size()) < 0) _exit(4);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, and
    // keeps the child from going on with the rest of the tests.
    _exit(0);
  }
  ::close(tube[1]);
  std::string texte;
  char tampon[512];
  // Reading stops at end of file, which comes only when no write end is left open; that is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) texte.append(tampon, static_cast<std::size_t>(n));
  ::close(tube[0]);
  int statut = 0;
  ::waitpid(enfant, &statut, 0);
  // A failed drop of rights, a failed write or a crash all give this text, which cannot be
  // mistaken for the error a test expects.
  if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return "child failed";
  return texte;
}

TEST_F(FichierReglages, DossierEnLectureSeule) {
  poser("{\"threads\": 2}");
  // The child may run as another user and must still be able to pass through the parent folder;
  // otherwise the refusal would not come from the folder under test.
  fs::permissions(racine_.chemin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  // Creating or renaming an entry needs write permission on the folder, whatever the mode of the
  // file inside it.
  fs::permissions(dossier(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string erreur = sans_privileges([] {
    auto r = enregistrer_reglages(defaut_reglages());
    return r ? std::string("saved") : r.error();
  });
  EXPECT_EQ(erreur, "Enregistrement impossible : le système refuse l’accès à cet endroit.");
  EXPECT_EQ(lire(fichier()), "{\"threads\": 2}");
  EXPECT_FALSE(fs::exists(dossier() / "reglages.json.tmp"));
}

TEST_F(FichierReglages, RenommageRefuseNeLaissePasDeTemporaire) {
  // Here the temporary file can be written and the failure comes later, at the rename, because a
  // file cannot take the place of a folder. The temporary file then has to be removed.
  fs::create_directories(fichier() / "occupe");
  EXPECT_EQ(enregistrer_reglages(riche()).error(), "Enregistrement impossible : un dossier porte le nom du fichier.");
  EXPECT_FALSE(fs::exists(dossier() / "reglages.json.tmp"));
  EXPECT_TRUE(fs::is_directory(fichier() / "occupe"));
}

TEST_F(FichierReglages, EnregistrementsSimultanes) {
  // Saves share one temporary name: without serialisation one rename finds
  // the temporary file already moved, or a file mixes two writes.
  std::vector<std::thread> fils;
  std::atomic<int> echecs = 0;
  for (std::uint32_t n = 0; n < 8; ++n) {
    fils.emplace_back([n, &echecs] {
      for (std::uint32_t i = 0; i < 40; ++i) {
        Reglages r = riche();
        // The thread number is tied to the length of the vocabulary set next, so each saved record
        // can be checked for consistency on its own.
        r.threads = n + 1;
        // The sizes differ widely between threads, from no term at all to 350 terms of eight
        // letters, so a mixture of two writes would show.
        r.vocabulary.assign(n * 50, std::string(n + 1, 'x'));
        if (!enregistrer_reglages(r)) ++echecs;
      }
    });
  }
  // All threads must be finished before the count of failures and the file are examined.
  for (auto& f : fils) f.join();
  EXPECT_EQ(echecs, 0);
  const auto lu = visiter_reglages(lire(fichier()));
  ASSERT_TRUE(lu.has_value()) << lu.error();
  // Which save came last is unknown, but its record must be whole: 8 threads go with 350 terms,
  // and 1 thread with none.
  EXPECT_EQ(lu->vocabulary.size(), (lu->threads - 1) * 50);
}

}  // namespace
}  // namespace zelto::test
