// The asynchronous commands against the loopback server, with catalogue rows
// of the test: downloads and installation awaited without holding a worker,
// choices saved after them, and the page's saves never lost to a choice.
#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "commun.hpp"
#include "reglages/fichier_reglages.hpp"
#include "support/archives.hpp"
#include "telechargement/commun.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture in two layers: the server, the served bytes and the archive are made once for the suite,
// while GoogleTest builds a new fixture, with its own data folder and application, for each test.
// A test may therefore alter its catalogue or settings without reaching the next one, but what it
// leaves in the server's folder stays there.
class Asynchrones : public AvecServeur {
 protected:
  static void SetUpTestSuite() {
    AvecServeur::SetUpTestSuite();
    contenus = new std::vector<std::string>;
    // Sizes are 200000, 201000 and 202000 bytes with seeds 0, 1 and 2, so a file stored under the
    // wrong row shows up in a comparison by length as well as by content.
    for (unsigned i = 0; i < 3; ++i) {
      contenus->push_back(octets_aleatoires(200000 + 1000 * i, i));
      servir(CATALOGUE_MODELES[i].fichier, contenus->back());
    }
    // The fake engine writes its backend line to stderr, from which the engine test expects the
    // acceleration "CPU". The second entry is random because such bytes hardly compress: the
    // archive stays near 300 kB, large enough for a paced installation to be observed midway.
    ecrire_tar_gz(serveur->fichiers() / "moteur.tar.gz",
                  {{"whisper-bin-ubuntu-x64/whisper-cli", EntreeTar::Type::Fichier,
                    "#!/bin/sh\necho 'load_backend: loaded CPU backend' >&2\n", 0755},
                   {"whisper-bin-ubuntu-x64/lest", EntreeTar::Type::Fichier, octets_aleatoires(300000, 9), 0644}});
  }
  static void TearDownTestSuite() {
    delete contenus;
    AvecServeur::TearDownTestSuite();
  }

  // Rows of the catalogue whose files the server holds; `mode` is the first
  // path segment (see the server's script).
  void SetUp() override {
    AvecServeur::SetUp();
    servir_par("fichier");
    fs::create_directories(donnees.modeles());
  }
  // Points three models and the engine at the server, in this application's catalogue only. Sizes
  // and digests are taken from the served files, so an undisturbed download passes its check. A
  // test may call it again to change the pace; doing so also overwrites a URL, size or digest it
  // had set by hand on these rows.
  void servir_par(const std::string& mode) {
    auto& catalogues = application.etat<CataloguesCommandes>();
    for (std::size_t i = 0; i < 3; ++i) {
      auto& fiche = catalogues.modeles[i];
      fiche.url = serveur->url(mode + "/" + fiche.fichier);
      fiche.taille = (*contenus)[i].size();
      fiche.empreinte = empreinte_fichier(serveur->fichiers() / fiche.fichier).value();
    }
    auto& moteur = catalogues.moteurs[0];
    moteur.url = serveur->url(mode + "/moteur.tar.gz");
    moteur.taille = fs::file_size(serveur->fichiers() / "moteur.tar.gz");
    moteur.empreinte = empreinte_fichier(serveur->fichiers() / "moteur.tar.gz").value();
  }

  // Returns a reference into the application's own catalogue, so it reflects later edits, such as
  // a URL changed in the middle of a test.
  const FicheModele& fiche(std::size_t i) { return application.etat<CataloguesCommandes>().modeles[i]; }
  fs::path modele(std::size_t i) { return donnees.modeles() / fiche(i).fichier; }
  fs::path partiel(std::size_t i) { return donnees.modeles() / (fiche(i).fichier + ".partiel"); }
  fs::path fichier_reglages() { return donnees.racine() / "config" / IDENTIFIANT_APPLICATION / "reglages.json"; }

  // A refused command is recorded as a failure but does not end the test: the caller gets a null
  // json, whose size is 0. Callers that index into the result should assert its size first.
  static json valeur(const ReponseRecue& reponse) {
    EXPECT_TRUE(reponse.ok) << reponse.valeur;
    return reponse.ok ? json::parse(reponse.valeur) : json();
  }

  static inline std::vector<std::string>* contenus = nullptr;
  // Declared before the application on purpose: members are built in order and destroyed in
  // reverse, so the data folder is in place before the application starts and outlives it.
  DonneesFactices donnees;
  ApplicationCommandes application;
};

// Choosing a model that is absent downloads it, checks it and only then saves it as the model in
// use. Rows follow the catalogue's order here: 0 is small, 1 is medium, 2 is large-v3.
TEST_F(Asynchrones, ChoisirModeleTelechargepuisChoisit) {
  const auto etats = valeur(executer(application, "choisir_modele", {{"identifiant", "medium"}}));
  ASSERT_EQ(etats.size(), 3u);
  EXPECT_EQ(etats[1]["identifiant"], "medium");
  EXPECT_EQ(etats[1]["actif"], true);
  EXPECT_EQ(etats[1]["complet"], true);
  EXPECT_EQ(etats[1]["verifie"], true);
  EXPECT_EQ(etats[0]["actif"], false);
  EXPECT_EQ(lire(modele(1)), (*contenus)[1]);
  EXPECT_EQ(charger_reglages().model, "medium");
  // The single request shows that the choice fetched the file once, without a second pass for the
  // check.
  EXPECT_EQ(serveur->requetes().size(), 1u);

  // The check of the file just downloaded, and a download of its own.
  EXPECT_EQ(valeur(executer(application, "verifier_modele", {{"identifiant", "medium"}})), etats[1]);
  // A plain download must leave the choice alone: large-v3 becomes complete but not active, and
  // the settings still name medium.
  const auto telecharge = valeur(executer(application, "telecharger_modele", {{"identifiant", "large-v3"}}));
  EXPECT_EQ(telecharge["complet"], true);
  EXPECT_EQ(telecharge["actif"], false);
  EXPECT_EQ(charger_reglages().model, "medium");
  // Identifiers are matched exactly, so a different capital is an unknown model.
  EXPECT_EQ(executer(application, "telecharger_modele", {{"identifiant", "Large-v3"}}),
            (ReponseRecue{false, "Modèle inconnu"}));
}

// A choice decides by file size alone whether to download; it neither computes the digest nor
// touches the marker. The wrong content is therefore accepted as active, yet reported as not
// verified.
TEST_F(Asynchrones, ChoisirModeleDeLaBonneTailleSansTelechargement) {
  // Damaged content of exactly the catalogue's size, and a marker that says otherwise.
  ecrire(modele(0), std::string(fiche(0).taille, 'x'));
  ecrire(donnees.modeles() / (fiche(0).fichier + ".verifie"), "ancienne");
  Reglages r = defaut_reglages();
  // Starting from another model makes the last read of the settings prove that the choice was
  // saved, rather than find a value already there.
  r.model = "large-v3";
  ASSERT_TRUE(enregistrer_reglages(r));
  const auto etats = valeur(executer(application, "choisir_modele", {{"identifiant", "small"}}));
  EXPECT_EQ(etats[0]["actif"], true);
  EXPECT_EQ(etats[0]["verifie"], false);
  EXPECT_TRUE(serveur->requetes().empty());
  EXPECT_EQ(lire(donnees.modeles() / (fiche(0).fichier + ".verifie")), "ancienne");
  EXPECT_EQ(charger_reglages().model, "small");

  // One byte short: downloaded again (from the start, the file not being a partial one).
  ecrire(modele(2), std::string(fiche(2).taille - 1, 'x'));
  // The file holds 201999 bytes where the catalogue says 202000, which is enough to make the
  // choice fetch it.
  EXPECT_TRUE(executer(application, "choisir_modele", {{"identifiant", "large-v3"}}).ok);
  EXPECT_EQ(serveur->requetes().size(), 1u);
  EXPECT_EQ(lire(modele(2)), (*contenus)[2]);
}

// A choice stopped during its download is answered with an error, exactly once, and leaves the
// settings file byte for byte as it was. The slow pace leaves time for the stop to arrive before
// the end.
TEST_F(Asynchrones, ChoixArreteRejeteEtReglageInchange) {
  servir_par("lent/4096/0.2");
  Reglages r = defaut_reglages();
  r.hotkey = "F7";
  ASSERT_TRUE(enregistrer_reglages(r));
  const std::string avant = lire(fichier_reglages());

  const auto choix = envoyer(application, "choisir_modele", {{"identifiant", "medium"}});
  // Bytes in the partial file prove that the download is running. A stop sent sooner could have
  // nothing to act on, and the choice would then go through.
  ASSERT_TRUE(attendre_que([&] { return taille_de(partiel(1)) > 0; }));
  EXPECT_TRUE(choix.reception->reponses().empty());
  EXPECT_EQ(executer(application, "interrompre_modele", {{"identifiant", "medium"}}), (ReponseRecue{true, "null"}));
  const auto reponse = choix.reception->attendre();
  ASSERT_TRUE(reponse);
  EXPECT_EQ(*reponse, (ReponseRecue{false, "Téléchargement interrompu."}));
  // Letting the remaining tasks end first gives a second answer the time to appear, so the count
  // of one means something.
  application.attendre_taches();
  EXPECT_EQ(choix.reception->reponses().size(), 1u);
  EXPECT_EQ(lire(fichier_reglages()), avant);
  // The stop keeps what was received in the partial file, and nothing appears under the final
  // name.
  EXPECT_GT(taille_de(partiel(1)), 0u);
  EXPECT_FALSE(fs::exists(modele(1)));

  // A stop asked before any download does not stop the next one.
  servir_par("fichier");
  EXPECT_EQ(executer(application, "interrompre_modele", {{"identifiant", "small"}}), (ReponseRecue{true, "null"}));
  EXPECT_EQ(valeur(executer(application, "telecharger_modele", {{"identifiant", "small"}}))["complet"], true);
}

// The choice must read the settings after its download, not before it. Had it kept a copy from the
// start, saving that copy would bring back the old hotkey over the page's F5.
TEST_F(Asynchrones, SauvegardePendantLeTelechargementDuChoix) {
  servir_par("retenu");
  const auto suite = serveur->fichiers() / (fiche(1).fichier + ".suite");
  // The server holds the file back until its ".suite" companion exists. The server's folder is
  // shared by the suite, so a leftover companion would release the download at once.
  fs::remove(suite);
  const auto choix = envoyer(application, "choisir_modele", {{"identifiant", "medium"}});
  ASSERT_TRUE(attendre_que([&] { return taille_de(partiel(1)) > 0; }));
  // The page's save lands while the choice waits for its download.
  Reglages page = defaut_reglages();
  // Only the hotkey is set, the model staying at its default, so the final record must combine
  // this value with the model from the choice.
  page.hotkey = "F5";
  EXPECT_TRUE(
      executer(application, "ecrire_reglages", {{"reglages", json::parse(serialiser_reglages(page, false).value())}})
          .ok);
  // No answer yet means that the save really fell inside the choice's wait; only then is the
  // download released.
  EXPECT_TRUE(choix.reception->reponses().empty());
  ecrire(suite, "");
  const auto reponse = choix.reception->attendre();
  ASSERT_TRUE(reponse && reponse->ok) << (reponse ? reponse->valeur : "");
  const Reglages fin = charger_reglages();
  EXPECT_EQ(fin.hotkey, "F5");
  EXPECT_EQ(fin.model, "medium");
}

TEST_F(Asynchrones, SauvegardeEtChoixSimultanesNePerdentRien) {
  // Files already there: each choice is a read, a change and a save that run
  // beside the page's save. The page's record carries the model it is about
  // to see chosen, so only a save that falls between a choice's read and its
  // own save can lose anything.
  for (std::size_t i = 0; i < 3; ++i) ecrire(modele(i), (*contenus)[i]);
  // Which of the two saves comes first is up to the scheduler, so the race is tried 150 times to
  // let the two overlap in different ways.
  for (int tour = 0; tour < 150; ++tour) {
    SCOPED_TRACE(tour);
    ASSERT_TRUE(enregistrer_reglages(defaut_reglages()));
    // The model alternates between rows 1 and 2 and the hotkey runs from F1 to F12: round 13 takes
    // row 2 and F2. Neighbouring rounds thus expect different values, and the reset to defaults
    // above keeps a past round from hiding a loss.
    const std::string id = CATALOGUE_MODELES[1 + tour % 2].identifiant;
    Reglages page = defaut_reglages();
    page.hotkey = fmt::format("F{}", 1 + tour % 12);
    page.model = id;
    // The choice is sent without waiting, then the save is run to its answer, so both may be at
    // work together. The settings are read only once both have answered.
    const auto choix = envoyer(application, "choisir_modele", {{"identifiant", id}});
    const auto sauvegarde =
        executer(application, "ecrire_reglages", {{"reglages", json::parse(serialiser_reglages(page, false).value())}});
    ASSERT_TRUE(sauvegarde.ok) << sauvegarde.valeur;
    const auto reponse = choix.reception->attendre();
    ASSERT_TRUE(reponse && reponse->ok);
    const Reglages fin = charger_reglages();
    ASSERT_EQ(fin.hotkey, page.hotkey);
    ASSERT_EQ(fin.model, id);
  }
  // Files of the right size keep the network out of it; a download would separate the two saves
  // and remove the race under test.
  EXPECT_TRUE(serveur->requetes().empty());
}

// Choosing an engine that is absent installs it, then saves it. The list has one entry, the row
// that the fixture points at the server.
TEST_F(Asynchrones, ChoisirMoteurInstallePuisChoisit) {
  const auto etats = valeur(executer(application, "choisir_moteur", {{"identifiant", "linux-x64-cpu"}}));
  ASSERT_EQ(etats.size(), 1u);
  EXPECT_EQ(etats[0]["installe"], true);
  EXPECT_EQ(etats[0]["actif"], true);
  EXPECT_EQ(etats[0]["acceleration_chargee"], json::array({"CPU"}));
  // This test has not saved settings itself, so the file's existence comes from the choice.
  EXPECT_TRUE(fs::exists(fichier_reglages()));
  EXPECT_EQ(charger_reglages().compute, "linux-x64-cpu");
  EXPECT_EQ(serveur->requetes().size(), 1u);

  // Installed: chosen again without a download; installed again on request.
  EXPECT_EQ(valeur(executer(application, "choisir_moteur", {{"identifiant", "linux-x64-cpu"}})), etats);
  EXPECT_EQ(serveur->requetes().size(), 1u);
  // Asking for an installation is explicit and downloads again even when the engine is there,
  // hence the second request. It answers with one state, where a choice answers with the whole
  // list.
  EXPECT_EQ(valeur(executer(application, "installer_moteur", {{"identifiant", "linux-x64-cpu"}})), etats[0]);
  EXPECT_EQ(serveur->requetes().size(), 2u);

  EXPECT_EQ(executer(application, "prechauffer", {{"identifiant", "linux-x64-cpu"}}), (ReponseRecue{true, "false"}));
  // The wrong case, a model's identifier and an empty string are each refused. The wording depends
  // on the command: warming up and choosing speak of an unknown choice, installing of an unknown
  // engine.
  for (const std::string id : {"LINUX-X64-CPU", "small", ""}) {
    EXPECT_EQ(executer(application, "prechauffer", {{"identifiant", id}}), (ReponseRecue{false, "Choix inconnu"}));
    EXPECT_EQ(executer(application, "choisir_moteur", {{"identifiant", id}}), (ReponseRecue{false, "Choix inconnu"}));
    EXPECT_EQ(executer(application, "installer_moteur", {{"identifiant", id}}),
              (ReponseRecue{false, "Moteur inconnu"}));
  }
}

TEST_F(Asynchrones, ChoisirMoteurDontLInstallationEchoue) {
  // With an expected digest that the served archive does not match, the installation fails its
  // check and the choice must end there, without creating a settings file.
  application.etat<CataloguesCommandes>().moteurs[0].empreinte = std::string(64, '0');
  EXPECT_EQ(executer(application, "choisir_moteur", {{"identifiant", "linux-x64-cpu"}}),
            (ReponseRecue{false,
                          "L’archive du moteur est abîmée : son empreinte ne correspond pas. Rien n’a été "
                          "installé, vous pouvez relancer."}));
  EXPECT_FALSE(fs::exists(fichier_reglages()));
}

TEST_F(Asynchrones, CommandesRapidesPendantTroisTelechargementsEtUneInstallation) {
  // Two async workers only: a task that held one while waiting would leave
  // the quick commands queued behind the downloads.
  DonneesFactices propres;
  // Built after its own data folder, so that this second application works in `propres`; the
  // partial files are looked for there below.
  ApplicationCommandes deux_ouvriers(2);
  auto& catalogues = deux_ouvriers.etat<CataloguesCommandes>();
  // The whole catalogue is copied to keep the sizes and digests computed by the fixture; only the
  // URLs are then replaced by slower ones.
  catalogues = application.etat<CataloguesCommandes>();
  for (auto& f : catalogues.modeles) f.url = serveur->url("lent/4096/0.5/" + f.fichier);
  catalogues.moteurs[0].url = serveur->url("lent/65536/0.05/moteur.tar.gz");

  std::vector<AppelEnvoye> longs;
  for (const auto& f : catalogues.modeles)
    longs.push_back(envoyer(deux_ouvriers, "telecharger_modele", {{"identifiant", f.identifiant}}));
  const auto installation = envoyer(deux_ouvriers, "installer_moteur", {{"identifiant", "linux-x64-cpu"}});
  // Waiting for bytes from each of the three downloads ensures that there are more jobs under way
  // than workers before the quick commands are sent.
  for (const auto& f : catalogues.modeles)
    ASSERT_TRUE(attendre_que([&] { return taille_de(propres.modeles() / (f.fichier + ".partiel")) > 0; }));

  // Sent and awaited with a limit of 30 seconds, so that a blocked worker gives a failed
  // expectation instead of a test that hangs.
  const auto rapide = envoyer(deux_ouvriers, "prechauffer", {{"identifiant", "linux-x64-cpu"}});
  EXPECT_EQ(rapide.reception->attendre(std::chrono::seconds(30)), (ReponseRecue{true, "false"}));
  const auto inconnu = envoyer(deux_ouvriers, "verifier_modele", {{"identifiant", "aucun"}});
  EXPECT_EQ(inconnu.reception->attendre(std::chrono::seconds(30)), (ReponseRecue{false, "Modèle inconnu"}));
  // The downloads being still unanswered shows that the quick commands overtook them, rather than
  // being served after their end.
  for (const auto& l : longs) EXPECT_TRUE(l.reception->reponses().empty());

  for (const auto& f : catalogues.modeles)
    executer(deux_ouvriers, "interrompre_modele", {{"identifiant", f.identifiant}});
  for (const auto& l : longs) EXPECT_EQ(l.reception->attendre(), (ReponseRecue{false, "Téléchargement interrompu."}));
  // The installation is not among the jobs stopped above: it has to succeed beside three
  // interrupted downloads.
  const auto installe = installation.reception->attendre();
  ASSERT_TRUE(installe);
  EXPECT_TRUE(installe->ok) << installe->valeur;
  // The tasks work on objects local to this test, so they are drained before those go out of
  // scope.
  deux_ouvriers.attendre_taches();
}

TEST_F(Asynchrones, LeModeleUtiliseEstLeDernierChoisiQuelQueSoitLOrdreDesFins) {
  // One ordering of two choices: `premier` and `second` are rows of the catalogue, followed by the
  // answer each must get and the model the settings must name at the end.
  struct Cas {
    const char* nom;
    std::size_t premier, second;
    bool second_present;  // the second model's file already there: chosen at once
    ReponseRecue reponse_premier, reponse_second;
    const char* utilise;
  };
  const ReponseRecue remplace{false, "Un autre modèle a été choisi depuis."};
  // In the first two cases the later choice completes while the first is held, so the first must
  // not overwrite it when its own download ends. In the third, the repeated request is refused as
  // already running, and that refusal must not count as a newer choice: the first still succeeds
  // and medium is used.
  const std::vector<Cas> cas = {
      {"un second téléchargement fini avant le premier", 1, 2, false, remplace, {true, ""}, "large-v3"},
      {"un second modèle déjà là", 1, 0, true, remplace, {true, ""}, "small"},
      {"le même modèle demandé deux fois",
       1,
       1,
       false,
       {true, ""},
       {false, "Ce modèle est déjà en cours de téléchargement."},
       "medium"},
  };
  // A success is told by its flag alone; what it chose is read in the file.
  const auto sans_etats = [](ReponseRecue reponse) {
    if (reponse.ok) reponse.valeur.clear();
    return reponse;
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Each case starts without model files. Medium, left by the first case, would otherwise be
    // chosen at once in the next ones and nothing would be held.
    for (std::size_t i = 0; i < 3; ++i) {
      fs::remove(modele(i));
      fs::remove(partiel(i));
    }
    if (c.second_present) ecrire(modele(c.second), (*contenus)[c.second]);
    ASSERT_TRUE(enregistrer_reglages(defaut_reglages()));
    auto& modeles = application.etat<CataloguesCommandes>().modeles;
    // The first held after its first piece until the second choice has answered, the second as fast as the
    // loopback goes.
    const auto suite = serveur->fichiers() / (fiche(c.premier).fichier + ".suite");
    fs::remove(suite);
    modeles[c.premier].url = serveur->url("retenu/" + fiche(c.premier).fichier);
    // When both rows are the same, this URL must not be replaced, since it is the one that holds
    // the download.
    if (c.second != c.premier) modeles[c.second].url = serveur->url("fichier/" + fiche(c.second).fichier);

    const auto premier = envoyer(application, "choisir_modele", {{"identifiant", fiche(c.premier).identifiant}});
    ASSERT_TRUE(attendre_que([&] { return taille_de(partiel(c.premier)) > 0; }));
    // Runs to its answer before the first download is released, which fixes the order of the two
    // ends without relying on timing.
    const auto second = executer(application, "choisir_modele", {{"identifiant", fiche(c.second).identifiant}});
    EXPECT_EQ(sans_etats(second), c.reponse_second);
    // The first download was still at work when the second choice answered.
    EXPECT_TRUE(premier.reception->reponses().empty());
    ecrire(suite, "");

    const auto fin = premier.reception->attendre();
    ASSERT_TRUE(fin);
    EXPECT_EQ(sans_etats(*fin), c.reponse_premier);
    EXPECT_EQ(charger_reglages().model, c.utilise);
    // A choice overtaken still leaves its download done, for later.
    EXPECT_EQ(lire(modele(c.premier)), (*contenus)[c.premier]);
  }
}

TEST_F(Asynchrones, UnTravailEnCoursSeVoitDansLesEtatsEtNeSeSupprimePas) {
  servir_par("lent/4096/0.2");
  const auto etats_en_cours = [&](const char* commande) {
    std::vector<bool> en_cours;
    for (const auto& etat : valeur(executer(application, commande))) en_cours.push_back(etat["en_cours"]);
    return en_cours;
  };
  // Names of the events that concern one identifier, in the order they were emitted. The list
  // covers the whole test, earlier passes of a loop included.
  const auto derniers_evenements = [&](const std::string& identifiant) {
    std::vector<std::string> noms;
    for (const auto& e : application.evenements())
      if (json::parse(e.charge)["identifiant"] == identifiant) noms.push_back(e.nom);
    return noms;
  };
  EXPECT_EQ(etats_en_cours("etat_modeles"), (std::vector<bool>{false, false, false}));

  // A download, then a choice that downloads: both in view until their end.
  for (const char* commande : {"telecharger_modele", "choisir_modele"}) {
    SCOPED_TRACE(commande);
    // The stop of the previous pass leaves its partial file behind; without this removal the wait
    // below would succeed before the new download has begun.
    fs::remove(partiel(1));
    ecrire(partiel(0), "début");
    const auto travail = envoyer(application, commande, {{"identifiant", "medium"}});
    ASSERT_TRUE(attendre_que([&] { return taille_de(partiel(1)) > 0; }));
    EXPECT_EQ(etats_en_cours("etat_modeles"), (std::vector<bool>{false, true, false}));

    // Deletion is refused while the model is being downloaded, and the partial file being written
    // must survive the attempt.
    EXPECT_EQ(executer(application, "supprimer_modele", {{"identifiant", "medium"}}),
              (ReponseRecue{false, "Téléchargement en cours : le modèle ne peut pas être supprimé."}));
    EXPECT_GT(taille_de(partiel(1)), 0u);
    // Another model is deleted as before, and the answer shows the running one.
    const auto apres = valeur(executer(application, "supprimer_modele", {{"identifiant", "small"}}));
    EXPECT_FALSE(fs::exists(partiel(0)));
    EXPECT_EQ(apres[1]["en_cours"], true);

    executer(application, "interrompre_modele", {{"identifiant", "medium"}});
    EXPECT_EQ(travail.reception->attendre(), (ReponseRecue{false, "Téléchargement interrompu."}));
    // Read as soon as the answer has come: the running flag has to be cleared before the caller is
    // answered, or the page would still show a job that has ended.
    EXPECT_EQ(etats_en_cours("etat_modeles"), (std::vector<bool>{false, false, false}));
    // Its end is told once the states say so, after every progress event.
    const auto noms = derniers_evenements("medium");
    ASSERT_FALSE(noms.empty());
    EXPECT_EQ(noms.back(), "modele-fin");
    // Events accumulate over the two passes, so one end event is expected after the first and two
    // after the second. The conversion to std::string compares the text, not the pointers.
    EXPECT_EQ(std::ranges::count(noms, "modele-fin"), commande == std::string("telecharger_modele") ? 1 : 2);
    EXPECT_EQ(application.evenements().back().charge, R"({"identifiant":"medium"})");
  }
  // Once nothing is running the same deletion is accepted, and it also removes the partial file
  // kept by the last stop.
  EXPECT_TRUE(executer(application, "supprimer_modele", {{"identifiant", "medium"}}).ok);
  EXPECT_FALSE(fs::exists(partiel(1)));

  // The engine's installation, whether asked for itself or by a choice.
  auto& moteur = application.etat<CataloguesCommandes>().moteurs[0];
  moteur.url = serveur->url("lent/65536/0.2/moteur.tar.gz");
  for (const char* commande : {"installer_moteur", "choisir_moteur"}) {
    SCOPED_TRACE(commande);
    // An installed engine is chosen without a download, so the second pass would have nothing to
    // observe if the first pass's installation stayed in place.
    fs::remove_all(donnees.moteur());
    const auto installation = envoyer(application, commande, {{"identifiant", "linux-x64-cpu"}});
    // The last event has to be a progress one. On the second pass, progress events from the first
    // are still listed but end with "moteur-fin", so looking for one anywhere would return too
    // early.
    ASSERT_TRUE(attendre_que([&] {
      return !derniers_evenements("linux-x64-cpu").empty() &&
             derniers_evenements("linux-x64-cpu").back() == "moteur-progression";
    }));
    EXPECT_EQ(etats_en_cours("etat_moteurs"), (std::vector<bool>{true}));
    // A second installation of the same engine is refused while one runs, even when the running
    // one was started by a choice, and it does not disturb it: the first still ends well.
    EXPECT_EQ(executer(application, "installer_moteur", {{"identifiant", "linux-x64-cpu"}}),
              (ReponseRecue{false, "Le programme de transcription est déjà en cours d’installation."}));
    const auto fin = installation.reception->attendre();
    ASSERT_TRUE(fin && fin->ok) << (fin ? fin->valeur : "");
    EXPECT_EQ(etats_en_cours("etat_moteurs"), (std::vector<bool>{false}));
    EXPECT_EQ(derniers_evenements("linux-x64-cpu").back(), "moteur-fin");
  }
}

}  // namespace
}  // namespace zelto::test
