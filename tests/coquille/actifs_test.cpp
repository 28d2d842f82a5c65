// The scheme's answers and the bridge's rules, apart from WebKit.
#include <gtest/gtest.h>

#include <map>

#include "plateforme/gtk/actifs.hpp"
#include "plateforme/gtk/pont.hpp"

namespace zelto::test {
namespace {

// Two features steer the cases below: there is no script-src, so a script hash needs a new
// directive built from default-src, and style-src holds 'unsafe-inline', so a style hash must
// leave the text unchanged.
const std::string POLITIQUE =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";
const std::string HACHAGE_A = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
const std::string HACHAGE_B = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

class ActifsEssai : public SourceActifs {
 public:
  std::map<std::string, std::pair<std::string, std::string>> fichiers;  // key → (content, type)
  std::vector<HachageCsp> sources;
  // Mutable because hachages is const in the interface but has to record its calls here.
  mutable std::vector<std::string> pages_demandees;

  std::optional<std::vector<unsigned char>> lire(std::string_view cle) const override {
    // The lookup is exact, including case and the leading slash, so whatever tolerance
    // servir_actif shows towards a key is its own and not the stub's.
    const auto f = fichiers.find(std::string(cle));
    if (f == fichiers.end()) return std::nullopt;
    return std::vector<unsigned char>(f->second.first.begin(), f->second.first.end());
  }
  std::string type_contenu(std::string_view cle) const override {
    const auto f = fichiers.find(std::string(cle));
    // An unknown key still gets a type here; absence is signalled by lire alone, through nullopt.
    return f == fichiers.end() ? "application/octet-stream" : f->second.second;
  }
  std::vector<HachageCsp> hachages(std::string_view page) const override {
    // Records the page before answering, so a test can tell whether hashes were asked for at all,
    // not just whether they ended up in the policy.
    pages_demandees.emplace_back(page);
    return sources;
  }
};

TEST(ServirActif, PageScriptEtAbsent) {
  ActifsEssai actifs;
  actifs.fichiers = {{"/index.html", {"<!doctype html>", "text/html"}},
                     {"/assets/index.js", {"export {}", "text/javascript"}}};
  actifs.sources = {{HachageCsp::Sorte::Script, HACHAGE_A}};

  const auto page = servir_actif(actifs, POLITIQUE, "/index.html");
  EXPECT_EQ(page.statut, 200);
  EXPECT_EQ(std::string(page.octets.begin(), page.octets.end()), "<!doctype html>");
  EXPECT_EQ(page.type, "text/html");
  // The policy has no script-src, so one is appended with the 'self' of default-src followed by
  // the hash. Without that 'self', the new directive would override default-src and block the
  // page's own script files.
  EXPECT_EQ(page.politique, POLITIQUE + "; script-src 'self' " + HACHAGE_A);
  EXPECT_EQ(actifs.pages_demandees, std::vector<std::string>{"/index.html"});

  // Other files carry the policy as it is, and their hashes are never asked for.
  const auto script = servir_actif(actifs, POLITIQUE, "assets/index.js");
  // The key was given without its leading slash while the map holds "/assets/index.js", so a 200
  // proves that servir_actif normalises the key before it calls lire.
  EXPECT_EQ(script.statut, 200);
  EXPECT_EQ(script.type, "text/javascript");
  EXPECT_EQ(script.politique, POLITIQUE);
  // Still the one entry left by the page request above; the script request added none.
  EXPECT_EQ(actifs.pages_demandees.size(), 1u);

  // Near misses of an existing key: another case, a trailing slash, the bare root and the empty
  // key. None falls back to the index page.
  for (const char* absent : {"/absent.js", "/INDEX.HTML", "/index.html/", "/", ""}) {
    SCOPED_TRACE(absent);
    const auto manque = servir_actif(actifs, POLITIQUE, absent);
    EXPECT_EQ(manque.statut, 404);
    EXPECT_TRUE(manque.octets.empty());
    // Even an error answer carries the policy, unchanged.
    EXPECT_EQ(manque.politique, POLITIQUE);
  }
}

// Each case gives a policy, the hashes to add and the exact text expected, so directive order and
// separators are checked as well as content.
TEST(PolitiqueAvecHachages, ChaqueSorteDansSaDirective) {
  using S = HachageCsp::Sorte;
  struct Cas {
    const char* nom;
    std::string politique;
    std::vector<HachageCsp> hachages;
    std::string attendue;
  };
  // Under CSP, a hash in a source list makes browsers ignore 'unsafe-inline' there. Adding a style
  // hash to such a list would therefore block the inline styles it allows, which is why that case
  // stays as it is. With no default-src and no script-src, scripts are unrestricted, and adding a
  // directive would start restricting them.
  const Cas cas[] = {
      {"aucun hachage", POLITIQUE, {}, POLITIQUE},
      {"script-src tiré de default-src",
       POLITIQUE,
       {{S::Script, HACHAGE_A}, {S::Script, HACHAGE_B}},
       POLITIQUE + "; script-src 'self' " + HACHAGE_A + " " + HACHAGE_B},
      {"script-src existant",
       "default-src 'none'; script-src 'self'",
       {{S::Script, HACHAGE_A}},
       "default-src 'none'; script-src 'self' " + HACHAGE_A},
      {"style avec unsafe-inline laissé tel quel", POLITIQUE, {{S::Style, HACHAGE_A}}, POLITIQUE},
      {"style sans unsafe-inline",
       "default-src 'self'",
       {{S::Style, HACHAGE_A}},
       "default-src 'self'; style-src 'self' " + HACHAGE_A},
      {"sans default-src, rien n'est restreint", "img-src data:", {{S::Script, HACHAGE_A}}, "img-src data:"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(politique_avec_hachages(c.politique, c.hachages), c.attendue);
  }
}

TEST(Pont, LectureDuMessage) {
  const auto complet = lire_message(R"({"commande":"lire_reglages","arguments":{"a":"é"}})");
  ASSERT_TRUE(complet);
  EXPECT_EQ(complet->commande, "lire_reglages");
  EXPECT_EQ(complet->arguments, nlohmann::json({{"a", "é"}}));

  const auto sans_arguments = lire_message(R"({"commande":"x"})");
  ASSERT_TRUE(sans_arguments);
  // Missing arguments are read as JSON null, not as an empty object, so a caller can tell the two
  // apart.
  EXPECT_TRUE(sans_arguments->arguments.is_null());
  // The arguments' shape is not judged at this level: an array passes through as it came.
  EXPECT_EQ(lire_message(R"({"commande":"x","arguments":[1]})")->arguments, nlohmann::json::array({1}));

  // These texts are all valid JSON with the wrong shape: not an object, no command, or a command
  // that is not a string. They must get the "invalide" wording, as opposed to the "illisible" one
  // tested below.
  for (const char* invalide : {"[]", "\"x\"", "{}", R"({"commande":3})"}) {
    SCOPED_TRACE(invalide);
    const auto r = lire_message(invalide);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Appel invalide : ")) << r.error();
  }
}

// A text that cannot be read is not called a wrong shape: the refusal says it
// could not be read, with the command and the place when they are known. A
// JavaScript string may hold a lone UTF-16 surrogate, which the page's JSON
// carries as an escape.
TEST(Pont, MessageIllisible) {
  struct Cas {
    const char* json;
    const char* texte;
  };
  // The place follows the parser up to the fault. In {"a":[1,2} two elements were read, so the
  // fault lies at index 2 and is named arguments.a[2]. A fault in a key has no name to show, so
  // the enclosing object is given. The command is named only if it was read whole before the
  // fault: with arguments first, it is not known yet.
  const Cas cas[] = {
      {"", "Appel illisible : le message ne se traduit pas en JSON"},
      {R"({"commande":"ecrire_reglages","arguments":{"reglages":{"hotkey":"a\udc00"}}})",
       "Appel illisible pour « ecrire_reglages » : texte Unicode invalide dans « arguments.reglages.hotkey »"},
      {R"({"commande":"ecrire_reglages","arguments":{"reglages":{"vocabulary":["x",{"y":1},"\ud800z"]}}})",
       "Appel illisible pour « ecrire_reglages » : texte Unicode invalide dans « arguments.reglages.vocabulary[2] »"},
      {R"({"commande":"appliquer_raccourci","arguments":{"\udfff":1}})",
       "Appel illisible pour « appliquer_raccourci » : texte Unicode invalide dans « arguments »"},
      {R"({"commande":"x\udc00y","arguments":{}})", "Appel illisible : texte Unicode invalide dans « commande »"},
      {R"({"arguments":{"a":"\udc00"},"commande":"lire_reglages"})",
       "Appel illisible : texte Unicode invalide dans « arguments.a »"},
      {"{\"commande\":\"x\",\"arguments\":\"\xff\"}",
       "Appel illisible pour « x » : texte Unicode invalide dans « arguments »"},
      {"{\"commande\":", "Appel illisible : JSON mal formé dans « commande »"},
      {R"({"commande":"etat_modeles","arguments":{"a":[1,2})",
       "Appel illisible pour « etat_modeles » : JSON mal formé dans « arguments.a[2] »"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.json);
    const auto r = lire_message(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.texte);
  }
  // A well-formed pair is read as it is.
  const auto paire = lire_message(R"({"commande":"echo","arguments":{"t":"\ud83d\ude00"}})");
  ASSERT_TRUE(paire);
  // The two escapes are a high and a low surrogate that together encode one character, so only
  // unpaired ones are refused.
  EXPECT_EQ(paire->arguments.at("t"), "😀");
}

TEST(Pont, PermissionsDesServicesDeLaCoquille) {
  // The catalogue lists the names that exist, and accordees lists what each window may use.
  // "close" is in the first only, which lets the test tell a refusal from an unknown name.
  Permissions permissions;
  permissions.catalogue = {"shell:window|hide", "shell:window|close"};
  permissions.accordees["main"] = {"shell:window|hide"};

  EXPECT_TRUE(autoriser(permissions, "main", "shell:window|hide", true));
  EXPECT_EQ(autoriser(permissions, "main", "shell:window|close", true),
            std::unexpected(std::string("Commande non autorisée pour la fenêtre « main » : shell:window|close")));
  // The same window and the same granted name as the accepted case: the last argument alone turns
  // the answer into a refusal.
  EXPECT_EQ(autoriser(permissions, "main", "shell:window|hide", false),
            std::unexpected(std::string("Commande non autorisée pour la fenêtre « main » : shell:window|hide")));
  EXPECT_EQ(autoriser(permissions, "autre", "shell:window|hide", true),
            std::unexpected(std::string("Commande non autorisée pour la fenêtre « autre » : shell:window|hide")));
  // Names are compared exactly, and one outside the catalogue is reported as unknown rather than
  // as not authorised.
  EXPECT_EQ(autoriser(permissions, "main", "shell:window|HIDE", true),
            std::unexpected(std::string("Commande inconnue : shell:window|HIDE")));
}

TEST(Pont, ScriptDEvenementEchappe) {
  // The event name is quoted as a string, while the payload is inserted as it is and so must
  // already be JSON text.
  EXPECT_EQ(script_evenement("dictee-probleme", R"("Aucun « son »")"),
            R"(window.__zelto_evenement("dictee-probleme", "Aucun « son »"))");
  // The quotes inside the name come out escaped, so the whole name stays within one string literal
  // and its alert call is never run as code.
  EXPECT_EQ(script_evenement("a\"); alert(1); (\"", "{\"x\":1}"),
            R"(window.__zelto_evenement("a\"); alert(1); (\"", {"x":1}))");
}

TEST(Pont, Ecouteurs) {
  Ecouteurs ecouteurs;
  const auto a = ecouteurs.ecouter("modele-progression");
  const auto b = ecouteurs.ecouter("modele-progression");
  // Two listeners on one event get separate ids, so each can be removed without the other.
  EXPECT_NE(a, b);
  EXPECT_TRUE(ecouteurs.ecoute("modele-progression"));
  EXPECT_FALSE(ecouteurs.ecoute("moteur-progression"));
  EXPECT_FALSE(ecouteurs.oublier("moteur-progression", a));  // another event's id
  EXPECT_TRUE(ecouteurs.oublier("modele-progression", a));
  // Removing the same id twice fails the second time, and the event stays listened to through b
  // until b goes too.
  EXPECT_FALSE(ecouteurs.oublier("modele-progression", a));
  EXPECT_TRUE(ecouteurs.ecoute("modele-progression"));
  EXPECT_TRUE(ecouteurs.oublier("modele-progression", b));
  EXPECT_FALSE(ecouteurs.ecoute("modele-progression"));
  ecouteurs.ecouter("x");
  // Clears the listeners without needing their ids; the one for "x" was added without keeping its
  // id.
  ecouteurs.vider();
  EXPECT_FALSE(ecouteurs.ecoute("x"));
}

}  // namespace
}  // namespace zelto::test
