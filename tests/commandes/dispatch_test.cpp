// The handler's table: exact names, argument reading and its refusals, and
// one answer for every call on every path.
#include <fmt/format.h>

#include <filesystem>

#include "commun.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends commands to the handler over fake data and services, then compares the whole list of
// answers a call received, so that a missing or doubled answer fails as well as a wrong one.
// `envoyer` records whether the name was taken and how many answers had come by its return;
// `reponses_finales` then drains the tasks and the queued writes before reading the rest. The
// tests go from the full table to refused names and arguments, then to bodies that throw and to
// tasks that are dropped or cannot start, which must still end in one rejection.
class Dispatch : public ::testing::Test {
 protected:
  // Registration keeps the first state of a type, so the fakes have to be in place before a test
  // sends its first command.
  void SetUp() override {
    catalogues_sans_reseau(application);
    application.gerer<DemarrageAutomatique>(std::make_unique<DemarrageFactice>());
    application.gerer<RaccourcisGlobaux>(RaccourcisGlobaux{std::make_shared<RaccourcisFactices>()});
  }

  // Every answer has arrived once the pools are idle and the queued writes done.
  std::vector<ReponseRecue> reponses_finales(const AppelEnvoye& envoye) {
    // Tasks first, then writes: in the other order, a write queued by a task still running would
    // be missed.
    application.attendre_taches();
    attendre_ecritures();
    return envoye.reception->reponses();
  }

  // Declared before the application, so it is built first and destroyed last: the data directory
  // outlives the application.
  DonneesFactices donnees;
  ApplicationCommandes application;
};

TEST_F(Dispatch, ChaqueCommandeBienFormeeRepondUneFois) {
  struct Cas {
    std::string commande;
    json arguments;
    bool succes;
    // Only the start is compared, because the rest of a text may depend on the machine, such as
    // the reason a download failed.
    std::string debut;  // of the answer or of the rejection
  };
  const json id_moteur = {{"identifiant", "linux-x64-cpu"}};
  const json id_modele = {{"identifiant", "small"}};
  // Rows follow the order of `noms_commandes()`, since the loop pairs them by index. They share
  // one application, so a row runs on the state left by those before it.
  const std::vector<Cas> cas = {
      {"lire_reglages", json::object(), true, "{\"hotkey\":\"Ctrl+Alt+Space\","},
      {"ecrire_reglages", {{"reglages", {{"threads", 0}}}}, true, "{\"hotkey\":\"Ctrl+Alt+Space\","},
      {"reglages_par_defaut", json::object(), true, "{\"hotkey\":\"Ctrl+Alt+Space\","},
      {"chemin_reglages", json::object(), true, "\"" + (donnees.racine() / "config").string()},
      {"appliquer_raccourci", {{"libelle", "Ctrl+Alt+Space"}}, true, "null"},
      {"microphones", json::object(), true, "[\"Default Audio Device\""},
      {"etat_plateforme", json::object(), true, "{\"version\":\"0.2.0\",\"plateforme\":\"Linux\",\"injection\":"},
      {"etat_historique", json::object(), true, "[]"},
      {"effacer_historique", json::object(), true, "null"},
      {"demarrage_automatique", json::object(), true, "false"},
      {"definir_demarrage_automatique", {{"actif", true}}, true, "true"},
      {"etat_moteurs", json::object(), true, "[{\"identifiant\":\"linux-x64-cpu\","},
      {"choisir_moteur", id_moteur, false, "Téléchargement impossible : "},
      {"installer_moteur", id_moteur, false, "Téléchargement impossible : "},
      {"prechauffer", id_moteur, true, "false"},
      {"etat_modeles", json::object(), true, "[{\"identifiant\":\"small\","},
      {"choisir_modele", id_modele, false, "Téléchargement impossible : "},
      {"telecharger_modele", id_modele, false, "Téléchargement impossible : "},
      {"verifier_modele", id_modele, false, "Le fichier n’a pas la taille attendue : il est incomplet."},
      {"supprimer_modele", id_modele, true, "[{\"identifiant\":\"small\","},
      {"interrompre_modele", id_modele, true, "null"},
  };
  // A command added to the table without a row here stops the test. The equal sizes also keep
  // `noms_commandes()[i]` in range below.
  ASSERT_EQ(cas.size(), noms_commandes().size());
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const auto& c = cas[i];
    SCOPED_TRACE(c.commande);
    EXPECT_EQ(c.commande, noms_commandes()[i]);
    const auto envoye = envoyer(application, c.commande, c.arguments);
    // True for the rows that end in a rejection too: it says that the name was recognised, not
    // that the command succeeded.
    EXPECT_TRUE(envoye.traite);
    const auto reponses = reponses_finales(envoye);
    ASSERT_EQ(reponses.size(), 1u);
    EXPECT_EQ(reponses[0].ok, c.succes) << reponses[0].valeur;
    EXPECT_TRUE(reponses[0].valeur.starts_with(c.debut)) << reponses[0].valeur;
  }
  // The synchronous ones answered before the handler returned.
  for (const std::string nom : {"lire_reglages", "supprimer_modele", "interrompre_modele"})
    EXPECT_EQ(envoyer(application, nom, {{"identifiant", "small"}}).reponses_au_retour, 1u) << nom;
}

TEST_F(Dispatch, NomsHorsDeLaTable) {
  // Near misses in case, spaces and punctuation, then an empty name. The last one needs its
  // explicit length: 13 letters plus a NUL make 14, whereas a plain literal would stop at the NUL
  // and give the valid name.
  const std::vector<std::string> noms = {"Lire_reglages",
                                         "lire_reglages ",
                                         " lire_reglages",
                                         "LIRE_REGLAGES",
                                         "lire-reglages",
                                         "shell:window|hide",
                                         "",
                                         std::string("lire_reglages\0", 14)};
  for (const auto& nom : noms) {
    SCOPED_TRACE(nom);
    const auto envoye = envoyer(application, nom, json::object());
    // A name outside the table is declined and gets no answer at all, not even a rejection.
    EXPECT_FALSE(envoye.traite);
    EXPECT_EQ(envoye.reponses_au_retour, 0u);
  }
}

// Runs 7 malformed payloads against the 11 commands that take an argument, 77 calls in all. The
// message must name both the key and the command, then say what the reader met.
TEST_F(Dispatch, ArgumentsInvalides) {
  struct Cle {
    std::string nom;
    // Ends the type errors: null for `reglages` gives "invalid type: null, expected struct
    // Reglages".
    std::string attendu;  // what the reader expects
    std::vector<std::string> commandes;
  };
  const std::vector<Cle> cles = {
      {"identifiant",
       "a string",
       {"choisir_moteur", "installer_moteur", "prechauffer", "choisir_modele", "telecharger_modele", "verifier_modele",
        "supprimer_modele", "interrompre_modele"}},
      {"reglages", "struct Reglages", {"ecrire_reglages"}},
      {"libelle", "a string", {"appliquer_raccourci"}},
      {"actif", "a boolean", {"definir_demarrage_automatique"}},
  };
  for (const auto& cle : cles) {
    for (const auto& commande : cle.commandes) {
      const std::string debut = fmt::format("Argument « {} » invalide pour « {} » : ", cle.nom, commande);
      // The first two lack the key, the next two hold a wrong type under it, and the last three
      // are not maps. The string case shows that JSON text inside a JSON string is not parsed a
      // second time.
      const std::vector<std::pair<json, std::string>> cas = {
          {json::object(), fmt::format("missing field `{}`", cle.nom)},
          {{{"autre", "small"}}, fmt::format("missing field `{}`", cle.nom)},
          {{{cle.nom, nullptr}}, "invalid type: null, expected " + cle.attendu},
          {{{cle.nom, 5}}, "invalid type: integer `5`, expected " + cle.attendu},
          {json::binary({0x7b, 0x7d}), "invalid type: byte array, expected a map"},
          {json("{\"identifiant\":\"small\"}"),
           "invalid type: string \"{\\\"identifiant\\\":\\\"small\\\"}\", expected a map"},
          {json::array({"small"}), "invalid type: sequence, expected a map"},
      };
      for (const auto& [arguments, description] : cas) {
        SCOPED_TRACE(commande + " " + arguments.dump());
        const auto envoye = envoyer(application, commande, arguments);
        EXPECT_TRUE(envoye.traite);
        const auto reponses = reponses_finales(envoye);
        ASSERT_EQ(reponses.size(), 1u);
        // For `prechauffer` with 5, the full text is "Argument « identifiant » invalide pour «
        // prechauffer » : invalid type: integer `5`, expected a string".
        EXPECT_EQ(reponses[0], (ReponseRecue{false, debut + description}));
      }
    }
  }
  // A string where the boolean is wanted.
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", "true"}}),
            (ReponseRecue{false,
                          "Argument « actif » invalide pour « definir_demarrage_automatique » : invalid type: "
                          "string \"true\", expected a boolean"}));
}

// Refused settings are answered before the handler returns and leave both the current settings and
// the disk as they were. The reader works from the text when there is one, and only then can it
// give a line and column.
TEST_F(Dispatch, ReglagesRefusesParLeLecteur) {
  const std::string debut = "Argument « reglages » invalide pour « ecrire_reglages » : ";
  struct Cas {
    std::string nom;
    json valeur;
    // Empty when only the parsed value is given; the expected description then has no position, as
    // the two "type faux" cases show.
    std::string texte;  // the page's text, when the shell gives it
    std::string description;
  };
  json trente = json::array();
  // The 29 fields in record order, then one more.
  const auto defauts = nlohmann::ordered_json::parse(serialiser_reglages(defaut_reglages(), false).value());
  // `ordered_json` keeps the order in which the record was written. Plain `json` sorts its keys,
  // which would put values under the wrong fields and cause a type error before the length is
  // checked.
  for (const auto& [cle, valeur] : defauts.items()) trente.push_back(json::parse(valeur.dump()));
  trente.push_back(true);
  // A field added to the record changes this count, and the fixed "length 30" in the cases below
  // would no longer be one too many.
  ASSERT_EQ(trente.size(), 30u);
  // A parsed value cannot hold a repeated key, so those cases are valid as values and refused only
  // through their text. Columns count from 1: in the first text the second "threads" fills columns
  // 26 to 34, and 35 is the colon after it. A wrong type points at the end of the value, here the
  // closing quote at 31. For the array of 30, size minus 1 is its closing bracket, just before the
  // last brace.
  const std::vector<Cas> cas = {
      {"clé répétée", json::parse(R"({"reglages":{"threads":2}})"), R"({"reglages":{"threads":2,"threads":3}})",
       "duplicate field `threads` at line 1 column 35"},
      {"clé répétée, sur deux lignes", json::parse(R"({"reglages":{"threads":2}})"),
       "{\"reglages\":\n  {\"threads\":2, \"hotkey\":\"F9\", \"threads\":3}}",
       "duplicate field `threads` at line 2 column 41"},
      {"type faux, texte",
       {{"reglages", {{"threads", "quatre"}}}},
       R"({"reglages":{"threads":"quatre"}})",
       "invalid type: string \"quatre\", expected u32 at line 1 column 31"},
      {"type faux, valeur",
       {{"reglages", {{"threads", "quatre"}}}},
       "",
       "invalid type: string \"quatre\", expected u32"},
      {"tableau de 30", {{"reglages", trente}}, "", "invalid length 30, expected fewer elements in array"},
      {"tableau de 30, texte",
       {{"reglages", trente}},
       json({{"reglages", trente}}).dump(),
       "invalid length 30, expected fewer elements in array at line 1 column " +
           std::to_string(json({{"reglages", trente}}).dump().size() - 1)},
      {"liste d'un autre type",
       {{"reglages", {{"vocabulary", "mot"}}}},
       "",
       "invalid type: string \"mot\", expected a sequence"},
      {"texte sans la clé", {{"reglages", json::object()}}, R"({"reglage":{}})", "missing field `reglages`"},
  };
  const auto avant = lire_reglages();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto envoye = envoyer(application, "ecrire_reglages", c.valeur, c.texte);
    // The refusal comes at once, without a pass through the writer thread.
    ASSERT_EQ(envoye.reponses_au_retour, 1u);
    EXPECT_EQ(envoye.reception->reponses()[0], (ReponseRecue{false, debut + c.description}));
  }
  EXPECT_EQ(lire_reglages(), avant);
  // Equal settings in memory would not be enough: no file may have been created either.
  EXPECT_FALSE(fs::exists(donnees.racine() / "config" / "org.malvorenta.zelto.desktop" / "reglages.json"));

  // The text, when given, is what is read.
  const auto envoye = envoyer(application, "ecrire_reglages", {{"reglages", {{"threads", 2}}}},
                              R"({"reglages":{"threads":3},"autre":[1,{"x":null}]})");
  const auto recue = envoye.reception->attendre();  // from the writer thread
  ASSERT_TRUE(recue.has_value());
  EXPECT_TRUE(recue->ok);
  // The text says 3 and the parsed value 2. The unknown key `autre`, nested content included, does
  // not cause a refusal.
  EXPECT_EQ(lire_reglages().threads, 3u);
}

TEST_F(Dispatch, CorpsQuiLeveUneException) {
  // The cast holds because `SetUp` registered a `DemarrageFactice` under this state.
  auto& service = static_cast<DemarrageFactice&>(*application.etat<DemarrageAutomatique>().service);
  service.panne = true;
  const auto envoye = envoyer(application, "demarrage_automatique", json::object());
  EXPECT_TRUE(envoye.traite);
  EXPECT_EQ(reponses_finales(envoye),
            (std::vector<ReponseRecue>{{false, "La commande « demarrage_automatique » a échoué : panne du service"}}));

  // A body that throws after it answered leaves that one answer.
  auto reception = std::make_shared<Reception>();
  // Built by hand and run directly through `executer_corps`, so the name need not be in the table.
  Appel appel{.commande = "essai", .reponse = reception->canal()};
  // The exception would normally become a rejection, but the channel has already taken its one
  // answer and drops the second.
  executer_corps(application, appel, [](Application&, Appel& a) {
    a.reponse.resoudre("1");
    throw std::runtime_error("après");
  });
  EXPECT_EQ(reception->reponses(), (std::vector<ReponseRecue>{{true, "1"}}));
}

TEST_F(Dispatch, TacheAbandonneeOuRefusee) {
  const std::vector<std::string> async = {"choisir_moteur", "installer_moteur",   "prechauffer",
                                          "choisir_modele", "telecharger_modele", "verifier_modele"};
  // From here on the application drops its async tasks without running them. The rejection then
  // comes from the reply channel, which answers when it is destroyed unanswered.
  application.abandonner_async();
  for (const auto& commande : async) {
    SCOPED_TRACE(commande);
    // "small" is no engine, yet it serves for the engine commands too: the argument only has to be
    // readable, as the task does not run.
    const auto envoye = envoyer(application, commande, {{"identifiant", "small"}});
    EXPECT_TRUE(envoye.traite);
    EXPECT_EQ(
        reponses_finales(envoye),
        (std::vector<ReponseRecue>{{false, fmt::format("La commande « {} » s’est terminée sans réponse.", commande)}}));
  }

  // A second application, since the fixture's one now drops its tasks.
  ApplicationCommandes refus;
  refus.refuser_async("plus de fil");
  const auto envoye = envoyer(refus, "prechauffer", {{"identifiant", "linux-x64-cpu"}});
  // Read without waiting: a task that cannot start is rejected before the handler returns.
  EXPECT_EQ(envoye.reception->reponses(),
            (std::vector<ReponseRecue>{{false, "La commande « prechauffer » n’a pas pu démarrer : plus de fil"}}));
}

// Here the async task does run and only its blocking work is dropped, so the answer names the
// interrupted operation instead of using the channel's general sentence.
TEST_F(Dispatch, TravailBloquantAbandonne) {
  ApplicationCommandes abandon;
  abandon.abandonner_bloquant();
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"telecharger_modele", "Téléchargement interrompu : la tâche a été abandonnée"},
      {"choisir_modele", "Téléchargement interrompu : la tâche a été abandonnée"},
      {"installer_moteur", "Installation interrompue : la tâche a été abandonnée"},
      {"verifier_modele", "Vérification interrompue : la tâche a été abandonnée"},
  };
  for (const auto& [commande, attendu] : cas) {
    SCOPED_TRACE(commande);
    const std::string id = commande == "installer_moteur" ? "linux-x64-cpu" : "medium";
    // The check needs a file of exactly the catalogue's size; otherwise the size error would
    // answer first and the blocking work would not be reached. `modeles[1]` has to be the entry
    // for "medium".
    if (commande == "verifier_modele")
      donnees.creer_modele("ggml-medium.bin", abandon.etat<CataloguesCommandes>().modeles[1].taille);
    const auto envoye = envoyer(abandon, commande, {{"identifiant", id}});
    abandon.attendre_taches();
    EXPECT_EQ(envoye.reception->reponses(), (std::vector<ReponseRecue>{{false, attendu}}));
  }
}

}  // namespace
}  // namespace zelto::test
