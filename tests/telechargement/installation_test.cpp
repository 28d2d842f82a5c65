// Engine installation from archives served by the loopback server: the engine
// replaced only after the digest matched, every failure with what it leaves.
#include <fmt/format.h>

#include <future>

#include "commun.hpp"
#include "moteur/installation.hpp"
#include "support/archives.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using T = EntreeTar::Type;

// Runs installation_moteur against archives that the loopback server hands out, then compares the
// returned text and the files left on disk with what each case expects. The suite writes one good
// archive once and shares its digest and size through static members; the data folder and the
// application belong to the fixture object, so they are new in each test. The first part of a URL
// path, such as "fichier", "lent" or "coupe", selects how the server answers. Tests about
// replacement install the good archive first, provoke a failure, then check what is left of that
// first engine.
const std::string PREFIXE = "whisper-bin-ubuntu-x64/";
// A runnable engine in two lines: it prints one backend line on stderr and exits with 0.
// InstalleEtSonde expects the list {"CPU"} from it.
const std::string SCRIPT = "#!/bin/sh\necho 'load_backend: loaded CPU backend' >&2\n";

class Installation : public AvecServeur {
 protected:
  static void SetUpTestSuite() {
    // Must come first: servir_tar below needs the running server and its folder.
    AvecServeur::SetUpTestSuite();
    // Gzip cannot shrink random bytes, so the archive stays near 400000 bytes: about 25 pieces of
    // 16384, or some 0.7 s when the pause between them is 0.03 s.
    const std::string lest = octets_aleatoires(400000, 5);  // keeps a slow transfer slow
    // LISEZMOI sits outside PREFIXE on purpose: InstalleEtSonde checks that it is not unpacked.
    archive = new std::string(servir_tar("moteur.tar.gz", {{"LISEZMOI", T::Fichier, "lisez-moi"},
                                                           {PREFIXE + "whisper-cli", T::Fichier, SCRIPT, 0755},
                                                           {PREFIXE + "libwhisper.so", T::Fichier, lest, 0644}}));
    // The compressed length is known only once the file is written, so it is read from the disk.
    taille_archive = fs::file_size(serveur->fichiers() / "moteur.tar.gz");
  }
  static void TearDownTestSuite() {
    delete archive;
    AvecServeur::TearDownTestSuite();
  }

  // Writes a tar.gz under `nom` on the server and gives its digest.
  static std::string servir_tar(const std::string& nom, const std::vector<EntreeTar>& entrees) {
    // The digest is computed from the file just written, hence from the very bytes served; value()
    // throws if that reading fails.
    ecrire_tar_gz(serveur->fichiers() / nom, entrees);
    return empreinte_fichier(serveur->fichiers() / nom).value();
  }

  // The default argument is evaluated at each call, so `archive` is read after SetUpTestSuite has
  // filled it.
  static FicheMoteur fiche(const std::string& chemin, const std::string& empreinte = *archive) {
    // Identifier and folder come from the first catalogue row. The tests spell out
    // "linux-x64-cpu", so that row has to stay in front.
    FicheMoteur f = CATALOGUE_MOTEURS.front();
    f.url = serveur->url(chemin);
    f.empreinte = empreinte;
    // This is the good archive's size whatever `chemin` names. A wrong size does not make an
    // installation fail: it only shows up as the total of the progress events.
    f.taille = taille_archive;
    return f;
  }

  fs::path moteurs() const { return donnees.donnees() / "moteurs"; }
  fs::path moteur() const { return donnees.moteur(); }
  // Lies beside the engine folder and not in it, so emptying the engine folder leaves the archive
  // alone.
  fs::path archive_locale() const { return moteurs() / "linux-x64-cpu.partiel"; }
  fs::path marque() const { return moteur() / "installe.empreinte"; }

  // Folds both outcomes into one string: an unexpected success then appears as "succès" in the
  // failed comparison.
  std::string texte(const std::expected<EtatMoteur, std::string>& r) { return r ? "succès" : r.error(); }

  // Returns void because ASSERT_ macros leave with a bare return; a failure here ends this helper,
  // not the test that called it.
  void installer_une_premiere_fois() {
    const auto etat = installation_moteur(application, fiche("fichier/moteur.tar.gz"));
    ASSERT_TRUE(etat) << etat.error();
    ASSERT_TRUE(moteur_installe(fiche("fichier/moteur.tar.gz")));
  }
  // Holds for the good archive only: the marker must still carry its digest, and the program its
  // exact text.
  void verifier_toujours_installe() {
    EXPECT_TRUE(moteur_installe(fiche("fichier/moteur.tar.gz")));
    EXPECT_EQ(lire(moteur() / "whisper-cli"), SCRIPT);
    EXPECT_EQ(lire(marque()), *archive);
  }

  static inline std::string* archive = nullptr;
  static inline std::uint64_t taille_archive = 0;
  // Members are destroyed in reverse order, so the application goes before the data folder its
  // jobs write to.
  DonneesFactices donnees;
  ApplicationChronometree application;
};

TEST_F(Installation, InstalleEtSonde) {
  // Taken before the call, so the delays measured below can only be longer than the time since the
  // transfer began.
  const auto debut = Horloge::now();
  const auto etat = installation_moteur(application, fiche("fichier/moteur.tar.gz"));
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_TRUE(etat->installe);
  EXPECT_EQ(etat->acceleration_chargee, std::vector<std::string>{"CPU"});
  EXPECT_EQ(etat->chemin, (moteur() / "whisper-cli").string());
  EXPECT_EQ(lire(marque()), *archive);  // no newline
  EXPECT_EQ(lire(moteur() / "whisper-cli"), SCRIPT);
  // The mask keeps the owner's execute bit alone; the other bits may depend on the umask.
  EXPECT_EQ(fs::status(moteur() / "whisper-cli").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(moteur() / "LISEZMOI"));
  EXPECT_FALSE(fs::exists(archive_locale()));
  ASSERT_EQ(serveur->requetes().size(), 1u);
  // A fresh installation asks for the whole file, without a range.
  EXPECT_FALSE(serveur->requetes()[0].plage);
  // No event before 100 ms of transfer, and none to mark the end.
  for (const auto& e : application.recus()) {
    EXPECT_GE(e.instant - debut, std::chrono::milliseconds(100));
    EXPECT_EQ(e.nom, "moteur-progression");
  }
}

TEST_F(Installation, ArchiveLueParLeSeulDeballage) {
  // The digest comes from the bytes on their way: the one reader of the
  // archive file is the unpacking.
  fs::create_directories(moteurs());
  // The watch needs an existing folder and must start before the call, or the opening would be
  // missed.
  SurveillanceDossier surveillance(moteurs());
  const auto etat = installation_moteur(application, fiche("fichier/moteur.tar.gz"));
  ASSERT_TRUE(etat) << etat.error();
  // A separate pass over the file to compute the digest would make this 2.
  EXPECT_EQ(surveillance.relever()["linux-x64-cpu.partiel"].ouvertures_lecture, 1);
}

TEST_F(Installation, EvenementsEspacesAvecLeTotalDuCatalogue) {
  FicheMoteur f = fiche("lent/16384/0.03/moteur.tar.gz");
  // The 500 extra bytes tell the two sizes apart: `total` must follow the catalogue, while `recus`
  // stops at the served length.
  f.taille = taille_archive + 500;
  ASSERT_TRUE(installation_moteur(application, f));
  const auto evenements = application.recus();
  ASSERT_GE(evenements.size(), 3u);
  verifier_cadence(evenements);
  std::uint64_t precedent = 0;
  for (const auto& e : evenements) {
    EXPECT_EQ(e.nom, "moteur-progression");
    EXPECT_EQ(e.total, f.taille);
    // `precedent` starts at 0, so the first event must already report some bytes, and no two
    // events may repeat a count.
    EXPECT_GT(e.recus, precedent);
    EXPECT_LE(e.recus, taille_archive);
    precedent = e.recus;
  }
  // Doubled braces are fmt's escape for literal ones; the payload has no spaces.
  EXPECT_EQ(evenements[0].charge,
            fmt::format(R"({{"identifiant":"linux-x64-cpu","recus":{},"total":{}}})", evenements[0].recus, f.taille));
}

TEST_F(Installation, AncienMoteurGardeJusquALEmpreinte) {
  installer_une_premiere_fois();
  // Three failures, each further along: no body at all, half a body, then a whole body with the
  // wrong digest.
  EXPECT_EQ(texte(installation_moteur(application, fiche("absent/moteur.tar.gz"))),
            "Téléchargement impossible : le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).");
  verifier_toujours_installe();

  EXPECT_TRUE(
      texte(installation_moteur(application, fiche("coupe/moteur.tar.gz"))).starts_with("Transfert interrompu : "));
  verifier_toujours_installe();
  // The received half stays on disk after a cut, whereas a digest mismatch below removes the
  // archive.
  EXPECT_EQ(taille_de(archive_locale()), taille_archive / 2);

  // Well formed, 64 hexadecimal digits, but not the digest of the served bytes.
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz", std::string(64, 'a')))),
            "L’archive du moteur est abîmée : son empreinte ne correspond pas. Rien n’a été installé, vous pouvez "
            "relancer.");
  verifier_toujours_installe();
  EXPECT_FALSE(fs::exists(archive_locale()));
}

TEST_F(Installation, ArchiveLaisseeRepriseDuDebut) {
  fs::create_directories(moteurs());
  // Ten bytes short, this leftover could pass for a download to resume. Unlike models, engines
  // never ask for the rest: the request carries no range and the 'x' bytes are overwritten.
  ecrire(archive_locale(), std::string(taille_archive - 10, 'x'));
  ASSERT_TRUE(installation_moteur(application, fiche("fichier/moteur.tar.gz")));
  EXPECT_FALSE(serveur->requetes().at(0).plage);
  EXPECT_FALSE(fs::exists(archive_locale()));
}

TEST_F(Installation, DeballageRateSansMarque) {
  // Puts a marker in place first, so that its absence at the end shows it was removed.
  installer_une_premiere_fois();
  // The valid program precedes the escaping entry, so the failure comes when unpacking has already
  // begun.
  const std::string dangereuse = servir_tar("dangereuse.tar.gz", {{PREFIXE + "whisper-cli", T::Fichier, SCRIPT, 0755},
                                                                  {PREFIXE + "../evasion", T::Fichier, "x"}});
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/dangereuse.tar.gz", dangereuse))),
            "L’archive contient un chemin dangereux : " + PREFIXE + "../evasion");
  EXPECT_FALSE(fs::exists(marque()));
  EXPECT_FALSE(moteur_installe(fiche("fichier/dangereuse.tar.gz", dangereuse)));
  EXPECT_TRUE(fs::exists(archive_locale()));
  // With the prefix taken off, "../evasion" resolved from the engine folder would land here.
  EXPECT_FALSE(fs::exists(moteurs() / "evasion"));
}

TEST_F(Installation, LienQuiSortNInstalleRienDehors) {
  const fs::path dehors = donnees.racine() / "dehors";
  fs::create_directories(dehors);
  // The link leads out of the engine folder and the next entry would write through it. The message
  // names the link itself, and the engine folder stays empty: nothing after the link is unpacked.
  const std::string piegee = servir_tar("piegee.tar.gz", {{PREFIXE + "bin", T::Lien, "", 0777, dehors.string()},
                                                          {PREFIXE + "bin/whisper-cli", T::Fichier, SCRIPT, 0755},
                                                          {PREFIXE + "whisper-cli", T::Fichier, SCRIPT, 0755}});
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/piegee.tar.gz", piegee))),
            "L’archive contient un chemin dangereux : " + PREFIXE + "bin");
  EXPECT_TRUE(fs::is_empty(dehors));
  EXPECT_TRUE(fs::is_empty(moteur()));
  EXPECT_FALSE(moteur_installe(fiche("fichier/piegee.tar.gz", piegee)));
}

TEST_F(Installation, MarqueNonEcrite) {
  // A folder entry takes the marker's name, so unpacking succeeds and only the writing of the
  // marker fails.
  const std::string genante = servir_tar("genante.tar.gz", {{PREFIXE + "whisper-cli", T::Fichier, SCRIPT, 0755},
                                                            {PREFIXE + "installe.empreinte/", T::Dossier, "", 0755}});
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/genante.tar.gz", genante))),
            "Marque non écrite : Is a directory");
  EXPECT_EQ(lire(moteur() / "whisper-cli"), SCRIPT);
  // The archive is gone although the marker failed; after a failed unpacking it stays.
  EXPECT_FALSE(fs::exists(archive_locale()));
}

TEST_F(Installation, IdentifiantOuDossiersIntrouvables) {
  // Identifiers match exactly: case, an empty string and a trailing space all count.
  for (const std::string id : {"LINUX-X64-CPU", "", "linux-x64-cpu "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(texte(installation_moteur(application, id)), "Moteur inconnu");
  }
  EXPECT_FALSE(fs::exists(moteurs()));
  {
    // With neither variable set there is no data folder to find, and the error of dossier_moteur
    // must come through unchanged. The block ends before XDG_DATA_HOME is set again below.
    VariableTemporaire home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
    const std::string attendu = dossier_moteur(fiche("fichier/moteur.tar.gz")).error();
    EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))), attendu);
  }
  ecrire(donnees.racine() / "fichier", "");
  // A regular file where a folder is needed makes the creation of anything beneath it fail.
  VariableTemporaire xdg("XDG_DATA_HOME", (donnees.racine() / "fichier").string());
  EXPECT_TRUE(
      texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))).starts_with("Répertoire non créé : "));
  // All these failures come before the network is touched.
  EXPECT_TRUE(serveur->requetes().empty());
}

TEST_F(Installation, ArchiveLocaleImpossible) {
  installer_une_premiere_fois();
  // A 404 leaves an archive file from an earlier attempt as it was.
  ecrire(archive_locale(), "reste");
  EXPECT_TRUE(texte(installation_moteur(application, fiche("absent/moteur.tar.gz")))
                  .starts_with("Téléchargement impossible : "));
  EXPECT_EQ(lire(archive_locale()), "reste");
  fs::remove(archive_locale());

  // A folder at the archive's path cannot be opened for writing.
  fs::create_directory(archive_locale());
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))),
            "Fichier non créé : Is a directory");
  fs::remove(archive_locale());

  // /dev/full opens normally and fails each write with ENOSPC, which separates a write error from
  // a creation error.
  fs::create_symlink("/dev/full", archive_locale());
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))),
            "Écriture impossible : No space left on device");
  // Removes the link, not the device it leads to.
  fs::remove(archive_locale());
  verifier_toujours_installe();

  verifier_empreinte_illisible(
      [&] { return texte(installation_moteur(application, fiche("fin-tardive/1.5/moteur.tar.gz"))); }, archive_locale(),
      taille_archive, donnees.racine() / "nulle-part");
  verifier_toujours_installe();
}

TEST_F(Installation, AncienneVersionNonRetiree) {
  installer_une_premiere_fois();
  Immuable verrou(moteur() / "whisper-cli");
  // Setting this attribute takes a privilege and a file system that knows it, so a refusal skips
  // the test.
  if (!verrou.pose) GTEST_SKIP() << "the immutable attribute is refused here";
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))),
            "Ancienne version non retirée : Operation not permitted");
  // The archive had passed its digest check; only the removal of the old engine stopped the
  // installation.
  EXPECT_TRUE(fs::exists(archive_locale()));
}

TEST_F(Installation, DossierSansDroitsNeBloquePasLaReinstallation) {
  // A folder entry with mode 000 would leave a folder its owner cannot empty
  // (root aside), and the next installation would stop at the removal.
  const std::string verrouillee =
      servir_tar("verrouillee.tar.gz", {{PREFIXE + "verrou/", T::Dossier, "", 0},
                                        {PREFIXE + "verrou/fichier", T::Fichier, "f", 0},
                                        {PREFIXE + "whisper-cli", T::Fichier, SCRIPT, 0755}});
  // The first round creates the folder, the second has to empty it.
  for (int fois = 0; fois < 2; ++fois) {
    SCOPED_TRACE(fois);
    const auto etat = installation_moteur(application, fiche("fichier/verrouillee.tar.gz", verrouillee));
    ASSERT_TRUE(etat) << etat.error();
    EXPECT_TRUE(etat->installe);
    // The archive says mode 000, yet the folder is expected with 0700.
    EXPECT_EQ(fs::status(moteur() / "verrou").permissions(), fs::perms::owner_all);
  }
}

TEST_F(Installation, DossierNonRecree) {
  // While the archive comes, the engine folder goes and its parent refuses
  // any new entry.
  auto tache = std::async(std::launch::async,
                          [&] { return installation_moteur(application, fiche("lent/16384/0.05/moteur.tar.gz")); });
  // Bytes on disk show that the transfer is under way; about 25 pieces at 0.05 s leave roughly a
  // second to act.
  ASSERT_TRUE(attendre_que([&] { return taille_de(archive_locale()) > 0; }));
  fs::remove(moteur());
  std::optional<Immuable> verrou;
  // An immutable folder refuses new entries, but the archive already in it can still grow, so the
  // download itself finishes.
  verrou.emplace(moteurs());
  if (!verrou->pose) {
    // GTEST_SKIP returns from the test at once, so the running installation is waited for first.
    tache.wait();
    GTEST_SKIP() << "the immutable attribute is refused here";
  }
  // get() blocks until the job ends, which keeps the lock in place through the failing step.
  EXPECT_EQ(texte(tache.get()), "Répertoire non créé : Operation not permitted");
  verrou.reset();
  EXPECT_FALSE(fs::exists(moteur()));
  EXPECT_EQ(taille_de(archive_locale()), taille_archive);
}

TEST_F(Installation, TacheTermineeSansResultat) {
  // The job ends without handing over a result; the caller must still get an error text.
  application.abandonner_les_taches();
  const auto r = installation_moteur(application, fiche("fichier/moteur.tar.gz"));
  EXPECT_TRUE(texte(r).starts_with("Installation interrompue : ")) << texte(r);
  // Some reason has to follow the prefix, whatever its wording.
  EXPECT_NE(texte(r), "Installation interrompue : ");
}

TEST_F(Installation, SecondeInstallationRefusee) {
  auto premiere = std::async(std::launch::async,
                             [&] { return installation_moteur(application, fiche("lent/16384/0.05/moteur.tar.gz")); });
  ASSERT_TRUE(attendre_que([&] { return taille_de(archive_locale()) > 0; }));
  // The fast URL would succeed alone; only the installation in progress makes it fail.
  EXPECT_EQ(texte(installation_moteur(application, fiche("fichier/moteur.tar.gz"))),
            "Le programme de transcription est déjà en cours d’installation.");
  const auto r = premiere.get();
  ASSERT_TRUE(r) << r.error();
  // The refused call never reached the server.
  EXPECT_EQ(serveur->requetes().size(), 1u);
  verifier_toujours_installe();
}

}  // namespace
}  // namespace zelto::test
