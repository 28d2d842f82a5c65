// Model downloads from the loopback server: fresh, resumed, stopped, every
// failure with what it leaves of the partial file, and the progress events.
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <thread>
#include <optional>

#include "commun.hpp"
#include "modeles/telechargement.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// Drives telechargement_modele with a made-up catalogue row and checks three files in the models
// folder: the partial file that grows, the model it is renamed to, and the marker holding the
// digest. Content and digest are built once for the suite; data folder and application are new in
// each test. The first part of the URL path selects the server's behaviour, and slow modes run in
// a std::async task so that the test can stop or disturb a transfer halfway. Stops travel through
// a flag kept per identifier in the application, and progress events are read back from the
// application afterwards.
class Telechargement : public AvecServeur {
 protected:
  static void SetUpTestSuite() {
    AvecServeur::SetUpTestSuite();
    // 1572941 bytes: 96 pieces of 16384 plus 77, so the last piece is a short one.
    contenu = new std::string(octets_aleatoires(1536 * 1024 + 77, 11));
    empreinte = new std::string(servir("ggml-essai.bin", *contenu));
  }
  static void TearDownTestSuite() {
    delete contenu;
    delete empreinte;
    AvecServeur::TearDownTestSuite();
  }

  // A catalogue row served by the loopback server under `chemin`.
  static FicheModele fiche(const std::string& chemin) {
    // No catalogue row bears the identifier "essai": looked up by name it gives "Modèle inconnu",
    // so the tests pass the row itself.
    return {"essai",        "Essai", "ggml-essai.bin", serveur->url(chemin), *empreinte, "Un modèle d'essai.",
            contenu->size()};
  }
  // Builds paths such as "lent/32768/0.02/ggml-essai.bin": the piece size in bytes, then the pause
  // in seconds. With these defaults, 49 pieces take about one second.
  static std::string lent(const std::string& mode = "lent", int morceau = 32768, double pause = 0.02) {
    return fmt::format("{}/{}/{}/ggml-essai.bin", mode, morceau, pause);
  }

  static inline std::string* contenu = nullptr;
  static inline std::string* empreinte = nullptr;

  // The partial file shares the model's folder, so putting the model in place can be a plain
  // rename.
  fs::path partiel() const { return donnees.modeles() / "ggml-essai.bin.partiel"; }
  fs::path modele() const { return donnees.modeles() / "ggml-essai.bin"; }
  fs::path marque() const { return donnees.modeles() / "ggml-essai.bin.verifie"; }

  // An unexpected success reads "succès" in the failure message and cannot equal an expected
  // error.
  std::string texte(const std::expected<EtatModele, std::string>& r) { return r ? "succès" : r.error(); }

  DonneesFactices donnees;
  ApplicationChronometree application;
};

TEST_F(Telechargement, CompletEnPlaceAvecSaMarque) {
  const auto etat = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_TRUE(etat->complet);
  EXPECT_TRUE(etat->verifie);
  // Compared inside EXPECT_TRUE: with EXPECT_EQ a mismatch would print two binary strings of 1.5
  // MB.
  EXPECT_TRUE(lire(modele()) == *contenu);
  EXPECT_EQ(lire(marque()), *empreinte);  // 64 digits, no newline
  EXPECT_FALSE(fs::exists(partiel()));

  const auto requetes = serveur->requetes();
  ASSERT_EQ(requetes.size(), 1u);
  // Nothing was on disk, so the whole file is asked for.
  EXPECT_FALSE(requetes[0].plage);

  const auto evenements = application.recus();
  ASSERT_FALSE(evenements.empty());
  // A success ends with an event where `recus` equals `total`; the failure tests below rely on its
  // absence.
  EXPECT_EQ(evenements.back().nom, "modele-progression");
  EXPECT_EQ(evenements.back().charge,
            fmt::format(R"({{"identifiant":"essai","recus":{0},"total":{0}}})", contenu->size()));
}

TEST_F(Telechargement, ReprendAvecUnePlage) {
  const std::size_t debut = 700000;
  fs::create_directories(donnees.modeles());
  ecrire(partiel(), contenu->substr(0, debut));
  // 872941 bytes remain, 14 pieces at 0.03 s: about 0.4 s, enough for spaced progress events
  // before the final one.
  const auto etat = telechargement_modele(application, fiche(lent("lent", 65536, 0.03)));
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_TRUE(lire(modele()) == *contenu);
  ASSERT_EQ(serveur->requetes().size(), 1u);
  // The range starts at the length of the partial file, which is the offset of the first missing
  // byte, and has no end.
  EXPECT_EQ(serveur->requetes()[0].plage, "bytes=700000-");
  // Every event counts the bytes that were already there.
  const auto evenements = application.recus();
  ASSERT_GE(evenements.size(), 2u);
  for (const auto& e : evenements) EXPECT_GT(e.recus, debut);
}

TEST_F(Telechargement, LeFichierEcritNEstPasRelu) {
  // The digest comes from the bytes on their way: the file is read only for
  // the beginning that a resumed download continues, and never after its
  // last byte. On a loaded machine too, where hashing falls behind.
  struct Cas {
    std::string nom;
    std::string chemin;
    std::size_t deja;        // bytes of the partial file before
    int ouvertures_lecture;  // of the partial file
    bool sous_charge;
  };
  const std::vector<Cas> cas = {
      {"neuf", "fichier/ggml-essai.bin", 0, 0, false},
      {"neuf, machine chargée", "fichier/ggml-essai.bin", 0, 0, true},
      {"repris", "fichier/ggml-essai.bin", 700000, 1, false},
      {"repris, machine chargée", "fichier/ggml-essai.bin", 700000, 1, true},
      // The range ignored: the file starts again, nothing of it is read.
      {"plage ignorée", "sans-plage/ggml-essai.bin", 700000, 0, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // All cases share one fixture, so each starts by wiping the model and marker left by the one
    // before.
    fs::remove_all(donnees.modeles());
    fs::create_directories(donnees.modeles());
    // Zero stands for no partial file at all, not for an empty one.
    if (c.deja > 0) ecrire(partiel(), contenu->substr(0, c.deja));
    // Starts after the partial file is written, so the test's own writing is not counted.
    SurveillanceDossier surveillance(donnees.modeles());
    std::optional<ChargeProcesseur> charge;
    // Only the loaded cases pay for the extra processor work; reset() ends it before the checks.
    if (c.sous_charge) charge.emplace();
    const auto etat = telechargement_modele(application, fiche(c.chemin));
    charge.reset();
    ASSERT_TRUE(etat) << etat.error();
    auto comptes = surveillance.relever();
    const auto p = comptes["ggml-essai.bin.partiel"];
    const auto m = comptes["ggml-essai.bin"];
    EXPECT_GE(p.ouvertures, 1);
    EXPECT_EQ(p.ouvertures_lecture, c.ouvertures_lecture);
    // Reads must agree with openings: some when the beginning is hashed again, none otherwise.
    EXPECT_EQ(p.lectures > 0, c.ouvertures_lecture > 0);
    // The model arrives under its name by a rename, so it is never opened there, not even to
    // establish `verifie`.
    EXPECT_EQ(m.ouvertures, 0);
    EXPECT_EQ(m.ouvertures_lecture, 0);
    EXPECT_EQ(m.lectures, 0);
    EXPECT_TRUE(etat->verifie);
    // The test's own reading comes after the counts were taken and cannot disturb them.
    EXPECT_TRUE(lire(modele()) == *contenu);
    EXPECT_EQ(lire(marque()), *empreinte);
  }
}

TEST_F(Telechargement, ServeurQuiIgnoreLaPlageRepartDeZero) {
  fs::create_directories(donnees.modeles());
  // If these bytes were kept in front of the full answer, both length and digest would be wrong:
  // the file has to be cut back to nothing.
  ecrire(partiel(), std::string(5000, 'x'));  // not even the right beginning
  const auto etat = telechargement_modele(application, fiche("sans-plage/ggml-essai.bin"));
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_TRUE(lire(modele()) == *contenu);
  // The range was asked for; it is the server's whole-file answer that makes the download start
  // over.
  EXPECT_EQ(serveur->requetes().at(0).plage, "bytes=5000-");
}

TEST_F(Telechargement, PartielVideSansPlage) {
  fs::create_directories(donnees.modeles());
  // An empty file has nothing to resume, and the request must look like a fresh one instead of
  // asking for "bytes=0-".
  ecrire(partiel(), "");
  ASSERT_TRUE(telechargement_modele(application, fiche("fichier/ggml-essai.bin")));
  EXPECT_FALSE(serveur->requetes().at(0).plage);
}

TEST_F(Telechargement, ArreteEntreDeuxBlocsPuisReprend) {
  std::future<std::expected<EtatModele, std::string>> tache = std::async(
      std::launch::async, [&] { return telechargement_modele(application, fiche(lent("lent", 16384, 0.02))); });
  // 100000 bytes are passed with the seventh piece, around 0.14 s into a transfer of about 1.9 s,
  // which leaves ample time to stop it.
  ASSERT_TRUE(attendre_que([&] { return taille_de(partiel()) >= 100000; }));
  interrompre_modele(application, "essai");
  // get() waits for the job to finish, so the sizes read below no longer move.
  EXPECT_EQ(texte(tache.get()), "Téléchargement interrompu.");

  const std::uint64_t garde = taille_de(partiel());
  EXPECT_GE(garde, 100000u);
  EXPECT_LT(garde, contenu->size());
  // What stays is an exact beginning of the model, the condition for continuing it with a range.
  EXPECT_TRUE(lire(partiel()) == contenu->substr(0, garde));
  EXPECT_FALSE(fs::exists(modele()));
  for (const auto& e : application.recus()) EXPECT_LT(e.recus, contenu->size());
  // The stop stays asked until the next download clears it.
  EXPECT_TRUE(jeton_interruption(application, "essai")->load());

  // Clears the server's log so that the single request counted below is the resumed one.
  serveur->oublier_requetes();
  SurveillanceDossier surveillance(donnees.modeles());
  const auto etat = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
  ASSERT_TRUE(etat) << etat.error();
  // Resumed in the session that stopped it: the beginning's digest was kept.
  EXPECT_EQ(surveillance.relever()["ggml-essai.bin.partiel"].ouvertures_lecture, 0);
  // Starting a download lowers the flag; otherwise the resumed one would stop at once.
  EXPECT_FALSE(jeton_interruption(application, "essai")->load());
  ASSERT_EQ(serveur->requetes().size(), 1u);
  // Resumes exactly where the stop left the file, without a gap or an overlap.
  EXPECT_EQ(serveur->requetes()[0].plage, fmt::format("bytes={}-", garde));
  EXPECT_TRUE(lire(modele()) == *contenu);
  EXPECT_EQ(lire(marque()), *empreinte);
  EXPECT_FALSE(fs::exists(partiel()));
  EXPECT_TRUE(etat->verifie);
}

TEST_F(Telechargement, UneRepriseQuiNAboutitPasGardeLEmpreinte) {
  auto tache = std::async(std::launch::async,
                          [&] { return telechargement_modele(application, fiche(lent("lent", 16384, 0.02))); });
  // The stop must come after some bytes are written, or there would be no beginning whose digest
  // could be kept.
  ASSERT_TRUE(attendre_que([&] { return taille_de(partiel()) >= 100000; }));
  interrompre_modele(application, "essai");
  ASSERT_EQ(texte(tache.get()), "Téléchargement interrompu.");
  // The server refuses the first resume; the next one still reads nothing back.
  EXPECT_EQ(texte(telechargement_modele(application, fiche("absent/ggml-essai.bin"))),
            "Téléchargement impossible : le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).");
  // The watch begins after the refused attempt, so it counts only what the successful resume
  // reads.
  SurveillanceDossier surveillance(donnees.modeles());
  const auto etat = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_EQ(surveillance.relever()["ggml-essai.bin.partiel"].ouvertures_lecture, 0);
  EXPECT_TRUE(lire(modele()) == *contenu);
  EXPECT_TRUE(etat->verifie);
}

TEST_F(Telechargement, UnPartielChangeDepuisLArretEstRelu) {
  // The digest kept at the stop no longer describes the file: it is read
  // again, and the model is whole and checked all the same.
  struct Cas {
    std::string nom;
    std::function<void(std::uint64_t garde)> changer;
  };
  // Each change leaves a correct beginning of the model, so the resume can still succeed; what
  // varies is the file itself, its length or its timestamps. Changing the rights touches neither
  // content nor modification time, only the inode's change time.
  const std::vector<Cas> cas = {
      {"réécrit à l’identique", [&](std::uint64_t garde) { ecrire(partiel(), contenu->substr(0, garde)); }},
      {"remplacé par une copie",
       [&](std::uint64_t garde) {
         // Same bytes under the same name, but the rename brings in another inode.
         ecrire(donnees.modeles() / "copie", contenu->substr(0, garde));
         fs::rename(donnees.modeles() / "copie", partiel());
       }},
      {"raccourci", [&](std::uint64_t garde) { fs::resize_file(partiel(), garde / 2); }},
      {"droits changés",
       [&](std::uint64_t) { fs::permissions(partiel(), fs::perms::owner_read | fs::perms::owner_write); }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The previous round left a finished model and its marker.
    fs::remove_all(donnees.modeles());
    auto tache = std::async(std::launch::async,
                            [&] { return telechargement_modele(application, fiche(lent("lent", 16384, 0.02))); });
    ASSERT_TRUE(attendre_que([&] { return taille_de(partiel()) >= 100000; }));
    interrompre_modele(application, "essai");
    ASSERT_EQ(texte(tache.get()), "Téléchargement interrompu.");
    // Read once the job is over; the changes below are cut to this length.
    const std::uint64_t garde = taille_de(partiel());
    // Far enough apart for a coarse file system clock to move.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.changer(garde);

    // Starts after the change, whose own openings would otherwise be counted.
    SurveillanceDossier surveillance(donnees.modeles());
    const auto etat = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
    ASSERT_TRUE(etat) << etat.error();
    // One opening for reading: the beginning is hashed again from disk because the kept digest was
    // set aside.
    EXPECT_EQ(surveillance.relever()["ggml-essai.bin.partiel"].ouvertures_lecture, 1);
    EXPECT_TRUE(etat->verifie);
    EXPECT_TRUE(lire(modele()) == *contenu);
    EXPECT_EQ(lire(marque()), *empreinte);
  }
}

TEST_F(Telechargement, ArretDemandeAvantLeDebutSansEffet) {
  // A download clears the flag when it starts, so a stop asked earlier has no hold on it.
  interrompre_modele(application, "essai");
  const auto etat = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
  ASSERT_TRUE(etat) << etat.error();
}

TEST_F(Telechargement, EvenementsEspacesAvecLeTotalDuCatalogue) {
  // The catalogue's size differs from the served length on purpose.
  FicheModele f = fiche(lent("lent", 16384, 0.01));
  // With 1000 more, the catalogue says 1573941 while 1572941 bytes are served: an event's `total`
  // shows which of the two was used.
  f.taille = contenu->size() + 1000;
  ASSERT_TRUE(telechargement_modele(application, f));
  const auto evenements = application.recus();
  ASSERT_GE(evenements.size(), 4u);
  // The final event is left out of the spacing check, since it follows the end of the job and not
  // the clock.
  std::vector<ApplicationChronometree::Recu> progression(evenements.begin(), evenements.end() - 1);
  verifier_cadence(progression);
  std::uint64_t precedent = 0;
  for (const auto& e : progression) {
    EXPECT_EQ(e.nom, "modele-progression");
    EXPECT_EQ(e.total, f.taille);
    // Counts must grow strictly, starting above 0.
    EXPECT_GT(e.recus, precedent);
    EXPECT_LE(e.recus, contenu->size());
    precedent = e.recus;
  }
  // The final event reports the catalogue's size in both fields, 1573941 here, not the number of
  // bytes received.
  EXPECT_EQ(evenements.back().recus, f.taille);
  EXPECT_EQ(evenements.back().total, f.taille);
}

TEST_F(Telechargement, EchecSansEvenementFinal) {
  // A slow body whose digest does not match: progress, but no final event.
  FicheModele f = fiche(lent("lent", 16384, 0.01));
  f.empreinte = std::string(64, '0');
  // Even with every byte received, a progress event stays 1000 below the total, so `recus` equal
  // to `total` could only come from the final event.
  f.taille = contenu->size() + 1000;
  EXPECT_EQ(texte(telechargement_modele(application, f)),
            "Le fichier téléchargé est abîmé : son empreinte ne correspond pas. Le téléchargement a été écarté, vous "
            "pouvez le relancer.");
  const auto evenements = application.recus();
  EXPECT_FALSE(evenements.empty());
  verifier_cadence(evenements);
  for (const auto& e : evenements) EXPECT_LT(e.recus, e.total);
  // A file that failed its digest is of no use for a resume, so it is removed, unlike after a cut
  // transfer.
  EXPECT_FALSE(fs::exists(partiel()));
  EXPECT_FALSE(fs::exists(modele()));
}

TEST_F(Telechargement, IdentifiantInconnu) {
  // "essai" is in the list too: the row built by fiche() exists only in these tests.
  for (const std::string id : {"Small", "", "small ", "essai"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(texte(telechargement_modele(application, id)), "Modèle inconnu");
  }
  EXPECT_FALSE(fs::exists(donnees.modeles()));
  // An unknown identifier must not leave a stop flag behind in the application's state.
  EXPECT_TRUE(application.etat<Interruptions>().drapeaux.verrouiller()->empty());
}

TEST_F(Telechargement, DossiersIntrouvables) {
  {
    // Without either variable no data folder can be found; the text expected is the one
    // dossier_donnees_application itself gives.
    VariableTemporaire home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
    const std::string attendu = dossier_donnees_application().error();
    EXPECT_EQ(texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))), attendu);
  }
  ecrire(donnees.racine() / "fichier", "");
  // The data folder would have to be created below a regular file, which the system refuses.
  VariableTemporaire xdg("XDG_DATA_HOME", (donnees.racine() / "fichier").string());
  EXPECT_TRUE(
      texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))).starts_with("Répertoire non créé : "));
  // Both failures come before any request is sent.
  EXPECT_TRUE(serveur->requetes().empty());
}

TEST_F(Telechargement, EchecsDeTransfertGardentLePartiel) {
  struct Cas {
    std::string chemin;
    std::string attendu;  // a beginning
    std::uint64_t reste;  // size of the partial file afterwards
  };
  // A remainder of 1234 means the partial file was left untouched. The other sizes count from a
  // fresh start: half of 1572941 is 786470 in integer division, and 1000 is less than the file
  // held before.
  const std::vector<Cas> cas = {
      {"absent/ggml-essai.bin",
       "Téléchargement impossible : le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).", 1234},
      {"refus-plage/ggml-essai.bin",
       "Téléchargement impossible : le serveur « 127.0.0.1 » a répondu par l’erreur 416 (reprise du téléchargement "
       "refusée).",
       1234},
      // These answer 200 to the range: the file starts again from its first byte.
      {"coupe/ggml-essai.bin", "Transfert interrompu : ", contenu->size() / 2},
      {"reinit/ggml-essai.bin", "Transfert interrompu : ", 1000},
      {"bloque/ggml-essai.bin", "Transfert interrompu : ", 1000},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    fs::create_directories(donnees.modeles());
    // Restored for every case, because the previous one may have changed its length.
    ecrire(partiel(), contenu->substr(0, 1234));
    const auto r = telechargement_modele(application, fiche(c.chemin));
    EXPECT_TRUE(texte(r).starts_with(c.attendu)) << texte(r);
    EXPECT_EQ(taille_de(partiel()), c.reste);
    // Whatever the failure, the remainder must still be a true beginning of the model, or a later
    // resume would build on wrong bytes.
    EXPECT_TRUE(lire(partiel()) == contenu->substr(0, taille_de(partiel())));
  }
  EXPECT_TRUE(application.recus().empty() || application.recus().back().recus < contenu->size());
  // A partial file that already holds everything: the range is refused.
  ecrire(partiel(), *contenu);
  // A range starting at the file's own length holds no byte, so it cannot be satisfied. The
  // complete partial file is kept all the same.
  EXPECT_EQ(texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))),
            "Téléchargement impossible : le serveur « 127.0.0.1 » a répondu par l’erreur 416 (reprise du "
            "téléchargement refusée).");
  EXPECT_TRUE(lire(partiel()) == *contenu);
}

TEST_F(Telechargement, FichiersImpossiblesAOuvrirOuAEcrire) {
  fs::create_directories(partiel());  // a folder: its size asks for a range
  // With the range accepted, the beginning has to be read first, so opening for reading is what
  // fails.
  EXPECT_EQ(texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))),
            "Fichier non ouvert : Is a directory");
  // With the range ignored, the file is created anew, so the same folder now fails at creation.
  EXPECT_EQ(texte(telechargement_modele(application, fiche("sans-plage/ggml-essai.bin"))),
            "Fichier non créé : Is a directory");
  EXPECT_TRUE(fs::is_directory(partiel()));
  fs::remove(partiel());

  // Writes to /dev/full fail with ENOSPC while opening it works, so the error comes from the write
  // itself.
  fs::create_symlink("/dev/full", partiel());
  EXPECT_EQ(texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))),
            "Écriture impossible : No space left on device");
  // A write error removes nothing: the link is still there.
  EXPECT_TRUE(fs::is_symlink(partiel()));
}

TEST_F(Telechargement, EmpreinteIllisible) {
  // The same helper serves the engine installation; here it is given the partial file in place of
  // the archive.
  verifier_empreinte_illisible(
      [&] { return texte(telechargement_modele(application, fiche("fin-tardive/1.5/ggml-essai.bin"))); }, partiel(),
      contenu->size(), donnees.racine() / "nulle-part");
}

TEST_F(Telechargement, EmpreinteDifferenteEcarteLePartiel) {
  const auto r = telechargement_modele(application, fiche("court/ggml-essai.bin"));
  // The transfer is not reported as interrupted: the digest alone refuses the content.
  EXPECT_EQ(texte(r),
            "Le fichier téléchargé est abîmé : son empreinte ne correspond pas. Le téléchargement a été écarté, vous "
            "pouvez le relancer.");
  EXPECT_FALSE(fs::exists(partiel()));
  EXPECT_FALSE(fs::exists(modele()));
  EXPECT_FALSE(fs::exists(marque()));
}

TEST_F(Telechargement, MiseEnPlaceOuMarqueImpossibles) {
  // The announced size tells the final event from a progress event that a
  // slow machine sends with the last block, every byte received.
  FicheModele f = fiche("fichier/ggml-essai.bin");
  f.taille = contenu->size() + 1;
  // A file cannot be renamed over a folder, and the entry inside keeps that folder from being
  // empty.
  fs::create_directories(modele() / "occupe");
  EXPECT_EQ(texte(telechargement_modele(application, f)), "Mise en place impossible : Is a directory");
  // The verified bytes stay in the partial file when only the rename failed.
  EXPECT_TRUE(lire(partiel()) == *contenu);
  fs::remove_all(modele());

  fs::create_directories(marque());
  // The partial file already holds everything, so the normal path would be refused with a 416.
  // This one ignores the range and sends the file again from the start.
  f.url = serveur->url("sans-plage/ggml-essai.bin");
  // The first download's events stay out: its last block, read 100 ms after
  // the event before it on a loaded machine, reports its whole size.
  const std::size_t avant = application.recus().size();
  EXPECT_EQ(texte(telechargement_modele(application, f)), "Marque non écrite : Is a directory");
  // The marker is written after the rename, so the model is already in place when that last step
  // fails.
  EXPECT_TRUE(lire(modele()) == *contenu);
  EXPECT_FALSE(fs::exists(partiel()));
  const auto recus = application.recus();
  // Only the events of the second call are checked: none may reach the announced size, since a
  // missing marker means no success.
  for (std::size_t i = avant; i < recus.size(); ++i) EXPECT_LT(recus[i].recus, recus[i].total);
}

TEST_F(Telechargement, TacheTermineeSansResultat) {
  // The job goes away without a result, which must turn into an error text and not into a wait
  // without end.
  application.abandonner_les_taches();
  const auto r = telechargement_modele(application, fiche("fichier/ggml-essai.bin"));
  EXPECT_TRUE(texte(r).starts_with("Téléchargement interrompu : ")) << texte(r);
  EXPECT_NE(texte(r), "Téléchargement interrompu : ");

  // Needs its own application, as the first one now drops its jobs; both work in the same data
  // folder.
  ApplicationChronometree en_panne;
  en_panne.tomber_en_panne_a_la_fin("panne de la page");
  // On a slow machine a progress event comes with the last block, with every
  // byte received: only the final event may reach the announced size.
  FicheModele f = fiche("fichier/ggml-essai.bin");
  f.taille = contenu->size() + 1;
  // The failure's own text follows the prefix, so the reason reaches the caller.
  EXPECT_EQ(texte(telechargement_modele(en_panne, f)), "Téléchargement interrompu : panne de la page");
  // The job got as far as the marker.
  EXPECT_EQ(lire(marque()), *empreinte);
}

TEST_F(Telechargement, SecondTelechargementDuMemeModeleRefuse) {
  // At one piece of 16384 bytes per second the whole file would take over a minute and a half, so
  // the first download is surely still running when the second is asked for.
  auto premier = std::async(std::launch::async,
                            [&] { return telechargement_modele(application, fiche(lent("lent", 16384, 1.0))); });
  ASSERT_TRUE(attendre_que([&] { return taille_de(partiel()) > 0; }));
  // The stop asked now must survive the refused second call.
  interrompre_modele(application, "essai");
  // The refusal comes before the point where a download lowers the stop flag; otherwise the first
  // one would carry on to its end.
  EXPECT_EQ(texte(telechargement_modele(application, fiche("fichier/ggml-essai.bin"))),
            "Ce modèle est déjà en cours de téléchargement.");
  EXPECT_EQ(texte(premier.get()), "Téléchargement interrompu.");
  // Only the first call reached the server.
  EXPECT_EQ(serveur->requetes().size(), 1u);
  EXPECT_FALSE(fs::exists(modele()));
  // Once over, the model can be downloaded again.
  EXPECT_TRUE(telechargement_modele(application, fiche("fichier/ggml-essai.bin")));
}

TEST_F(Telechargement, JetonsParIdentifiant) {
  auto a = jeton_interruption(application, "a");
  auto b = jeton_interruption(application, "b");
  // Asking again for the same identifier gives the same token, which is how a stop reaches a
  // download that took its token earlier.
  EXPECT_EQ(jeton_interruption(application, "a"), a);
  EXPECT_NE(a, b);
  // The identifier is not looked up in the catalogue: a flag is created for any string, and
  // raising it leaves the others down.
  interrompre_modele(application, "pas un modèle");
  EXPECT_TRUE(jeton_interruption(application, "pas un modèle")->load());
  EXPECT_FALSE(a->load());
  // The guard holds the lock until the test ends, so no token is asked for below this line.
  auto garde = application.etat<Interruptions>().drapeaux.verrouiller();
  // Flags keep the order in which they were first asked for: "a", "b", then this one. The repeated
  // request for "a" added none.
  ASSERT_EQ(garde->size(), 3u);
  EXPECT_EQ((*garde)[2].first, "pas un modèle");
}

TEST_F(Telechargement, ProgressionEnJsonCompact) {
  // The total exceeds 2147483647, so it also shows that sizes are not squeezed into a signed
  // 32-bit integer.
  EXPECT_EQ(json_progression({"large-v3", 12, 3095033483}),
            R"({"identifiant":"large-v3","recus":12,"total":3095033483})");
  // A quote in the identifier must be escaped or the payload would no longer be valid JSON; zero
  // sizes are written as plain 0.
  EXPECT_EQ(json_progression({"a\"b", 0, 0}), R"({"identifiant":"a\"b","recus":0,"total":0})");
}

}  // namespace
}  // namespace zelto::test
