// Engine states: the installed test, the --help probe and its parsing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "commun/systeme.hpp"
#include "moteur/etats_moteurs.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

// Checks what is reported about a transcription engine: whether it is installed, and which
// accelerations it announces. The first test feeds text straight to the parser; the others write
// shell scripts in place of the engine, with or without the installation mark, and read the result
// through moteur_installe or sonder_moteur. The probe runs the script only if the engine counts as
// installed, so a test that expects accelerations has to prepare the executable and, unless the
// engine is embedded, its mark first.
const std::string EMPREINTE = "53e7fd8b5764edad916b8848dd0af6abb1ff1d3b86c899e79c78652412536c32";

TEST(Sonde, LignesReconnues) {
  struct Cas {
    std::string texte;
    std::vector<std::string> noms;
  };
  // Two kinds of line count, blanks in front being skipped. After "load_backend: loaded" the next
  // word is the name; after "ggml_" the name runs up to the next underscore, colon or blank, so
  // "ggml_abc_def: text" gives "abc". An empty name is dropped, as with "ggml__x", and other text
  // in front of the prefix disqualifies the line.
  const Cas cas[] = {
      {"load_backend: loaded CPU backend from /x/libggml-cpu.so\n", {"CPU"}},
      {"load_backend: loaded   Vulkan\tbackend\n", {"Vulkan"}},
      {"ggml_cuda_init: found 1 CUDA devices:\n", {"cuda"}},
      {"ggml_abc_def: text\n", {"abc"}},
      {"ggml_xyz: text\n", {"xyz"}},
      {"ggml_metal\n", {"metal"}},
      {"ggml_:\n", {}},
      {"ggml__x\n", {}},
      {"ggml_\n", {}},
      {"load_backend: loaded\n", {}},
      {"load_backend: loaded \n", {}},
      // A load_backend line is never read as a ggml_ line.
      {"load_backend: loaded ggml_cpu\n", {"ggml_cpu"}},
      {"   \t load_backend: loaded BLAS more\r\n  ggml_sycl: x  \n", {"BLAS", "sycl"}},
      {"usage: whisper-cli [options] file0 file1 ...\n  -h, --help\n", {}},
      {"x load_backend: loaded CPU\n", {}},
      // Once each, at the first position; case counts.
      {"ggml_cpu: a\nload_backend: loaded CUDA\nggml_cuda: b\nload_backend: loaded cpu x\nggml_CUDA_init\n",
       {"cpu", "CUDA", "cuda"}},
      {"ggml_vulkan: a\nggml_vulkan_init\nload_backend: loaded vulkan\n", {"vulkan"}},
      {"ggml_metal", {"metal"}},  // a last line without its line break still counts
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(accelerations_annoncees(c.texte), c.noms);
  }
}

// Gives each test its own temporary data directory and the engine row in use. The members are
// built in the order written, so the data directory is in place before moteur_choisi is called.
class EtatsMoteurs : public ::testing::Test {
 protected:
  // Writes a shell script where the given row expects its executable. The path comes from the row
  // rather than from a fixed name, so the same helper serves the embedded engine, which lives
  // elsewhere. value() throws if there is no such path, which fails the test at once.
  std::filesystem::path installer(const FicheMoteur& fiche, const std::string& script, unsigned mode = 0755) {
    const auto chemin = chemin_executable_moteur(fiche).value();
    std::filesystem::create_directories(chemin.parent_path());
    ecrire(chemin, "#!/bin/sh\n" + script);
    // Replaces the permissions outright, so 0644 really leaves the script without an execute bit.
    std::filesystem::permissions(chemin, static_cast<std::filesystem::perms>(mode));
    return chemin;
  }
  // Writes the mark but does not create its directory, so installer, or an explicit
  // create_directories, has to come first.
  void marquer(const FicheMoteur& fiche, const std::string& contenu) {
    ecrire(chemin_marque_installation(fiche).value(), contenu);
  }
  DonneesFactices donnees;
  const FicheMoteur& cpu = moteur_choisi();
};

TEST_F(EtatsMoteurs, Installe) {
  struct Cas {
    const char* nom;
    std::function<void()> preparer;
    bool installe;
  };
  // Installed means a regular file at the executable's path and a mark that holds the expected
  // digest. Blanks after the digest are ignored, but capitals, another digest or an invalid UTF-8
  // byte are refused. The execute bit plays no part.
  const Cas cas[] = {
      {"rien", [] {}, false},
      {"marque seule",
       [&] {
         std::filesystem::create_directories(donnees.moteur());
         marquer(cpu, EMPREINTE);
       },
       false},
      {"exécutable sans marque", [&] { installer(cpu, "exit 0\n"); }, false},
      {"autre empreinte",
       [&] {
         installer(cpu, "exit 0\n");
         marquer(cpu, std::string(64, 'a'));
       },
       false},
      {"empreinte en capitales",
       [&] {
         installer(cpu, "exit 0\n");
         std::string haute = EMPREINTE;
         for (auto& c : haute) c = static_cast<char>(std::toupper(c));
         marquer(cpu, haute);
       },
       false},
      {"empreinte exacte",
       [&] {
         installer(cpu, "exit 0\n");
         marquer(cpu, EMPREINTE);
       },
       true},
      {"empreinte, saut de ligne et espaces",
       [&] {
         installer(cpu, "exit 0\n");
         marquer(cpu, EMPREINTE + "\n  ");
       },
       true},
      {"marque pas en UTF-8",
       [&] {
         installer(cpu, "exit 0\n");
         marquer(cpu, EMPREINTE + "\xff");
       },
       false},
      {"exécutable sans droit d'exécution",
       [&] {
         installer(cpu, "exit 0\n", 0644);
         marquer(cpu, EMPREINTE);
       },
       true},
      {"dossier à la place de l'exécutable",
       [&] {
         std::filesystem::create_directories(donnees.moteur() / "whisper-cli");
         marquer(cpu, EMPREINTE);
       },
       false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The rows share one fixture, so the engines are wiped between them. Without this the mark
    // left by "marque seule" would still be there for "exécutable sans marque", and that engine
    // would wrongly count as installed.
    std::filesystem::remove_all(donnees.donnees() / "moteurs");
    c.preparer();
    EXPECT_EQ(moteur_installe(cpu), c.installe);
  }
}

// An engine that is not installed is still described in full: it is active because it is the
// chosen row, and its path is the place where the executable would be.
TEST_F(EtatsMoteurs, NonInstalle) {
  const EtatMoteur etat = sonder_moteur(cpu);
  EXPECT_EQ(etat, (EtatMoteur{.identifiant = "linux-x64-cpu",
                              .nom = "Le processeur",
                              .description = cpu.description,
                              .taille_attendue = 9793438,
                              .installe = false,
                              .embarque = false,
                              .actif = true,
                              .acceleration_chargee = {},
                              .acceleration_confirmee = std::nullopt,
                              .disponible = true,
                              .indisponible_parce_que = "",
                              .chemin = (donnees.moteur() / "whisper-cli").string()}));
  const auto liste = lister_etats_moteurs();
  ASSERT_EQ(liste.size(), 1u);
  // The list goes through the same probe, so its single entry must equal the state obtained
  // directly.
  EXPECT_EQ(liste[0], etat);
}

TEST_F(EtatsMoteurs, SondeDUnMoteurInstalle) {
  // Standard error is read before standard output; the exit status is ignored.
  installer(cpu, R"(printf '%s\n' "$@" > "${0%/*}/arguments"
echo 'ggml_stdout: x'
echo 'load_backend: loaded CPU backend' >&2
echo 'ggml_cpu_init' >&2
exit 1
)");
  // Without the mark the engine would not count as installed and the script would never run.
  marquer(cpu, EMPREINTE);
  const EtatMoteur etat = sonder_moteur(cpu);
  EXPECT_TRUE(etat.installe);
  EXPECT_TRUE(etat.actif);
  // The script writes its standard output line first, yet "stdout" comes last because standard
  // error is parsed first. "CPU" and "cpu" are both kept, since names that differ in case are
  // different names.
  EXPECT_EQ(etat.acceleration_chargee, (std::vector<std::string>{"CPU", "cpu", "stdout"}));
  EXPECT_EQ(etat.acceleration_confirmee, std::nullopt);  // nothing expected of this row
  // The script writes one argument per line, so this also proves that nothing else was passed.
  EXPECT_EQ(lire(donnees.moteur() / "arguments"), "--help\n");
}

// With mode 0644 the engine is installed but cannot be started. The probe then reports no
// acceleration rather than an error, and the "ggml_cpu" line in the script is never printed.
TEST_F(EtatsMoteurs, SondeImpossibleADemarrer) {
  installer(cpu, "echo 'ggml_cpu' >&2\n", 0644);
  marquer(cpu, EMPREINTE);
  const EtatMoteur etat = sonder_moteur(cpu);
  EXPECT_TRUE(etat.installe);
  EXPECT_TRUE(etat.acceleration_chargee.empty());
}

TEST_F(EtatsMoteurs, AccelerationConfirmee) {
  FicheMoteur gpu = cpu;
  // Another identifier is enough to make this a different row from the chosen one.
  gpu.identifiant = "essai-gpu";
  installer(gpu, "echo 'ggml_cuda_init: found 1 CUDA devices' >&2\n");
  marquer(gpu, gpu.empreinte);
  // The expected name is compared without regard to case but as a whole: "CUDA" matches the
  // announced "cuda", while "cud" does not. An empty expectation leaves the answer open, as
  // nullopt rather than false.
  const std::pair<std::string, std::optional<bool>> cas[] = {
      {"", std::nullopt}, {"cuda", true}, {"CUDA", true}, {"Vulkan", false}, {"cud", false}};
  for (const auto& [attendue, confirmee] : cas) {
    SCOPED_TRACE(attendue);
    gpu.acceleration_attendue = attendue;
    const EtatMoteur etat = sonder_moteur(gpu);
    EXPECT_EQ(etat.acceleration_chargee, std::vector<std::string>{"cuda"});
    EXPECT_EQ(etat.acceleration_confirmee, confirmee);
    EXPECT_FALSE(etat.actif);  // not the row in use
  }
  // Expected but the engine is not installed: no probe, so null.
  std::filesystem::remove(chemin_marque_installation(gpu).value());
  // Here nullopt means "not known": without a probe, false would claim that the acceleration had
  // been looked for and not found.
  gpu.acceleration_attendue = "cuda";
  EXPECT_EQ(sonder_moteur(gpu).acceleration_confirmee, std::nullopt);
}

// Executable and mark are both in place and the identifier is that of the chosen row, yet an
// unavailable engine is neither installed nor active. The reason is handed on unchanged, and the
// script is not probed.
TEST_F(EtatsMoteurs, MoteurIndisponible) {
  FicheMoteur autre = cpu;
  autre.disponible = false;
  autre.raison_indisponible = "Pas de carte graphique.";
  installer(autre, "echo 'ggml_cpu' >&2\n");
  marquer(autre, autre.empreinte);
  const EtatMoteur etat = sonder_moteur(autre);
  EXPECT_FALSE(etat.installe);
  EXPECT_FALSE(etat.actif);
  EXPECT_FALSE(etat.disponible);
  EXPECT_EQ(etat.indisponible_parce_que, "Pas de carte graphique.");
  EXPECT_TRUE(etat.acceleration_chargee.empty());
}

TEST_F(EtatsMoteurs, MoteurEmbarqueSansMarque) {
  // Beside the test program, under a name of its own.
  FicheMoteur embarque = cpu;
  embarque.embarque = true;
  // The process number keeps two test programs that run from the same directory from overwriting
  // each other's script.
  embarque.executable = "whisper-cli-essai-" + std::to_string(::getpid());
  const auto chemin = installer(embarque, "echo 'load_backend: loaded CPU' >&2\n");
  EXPECT_EQ(chemin.parent_path(), executable_courant().value().parent_path() / "moteur");
  // No mark was written: for an embedded engine the executable alone is enough.
  const EtatMoteur etat = sonder_moteur(embarque);
  // This directory lies outside the temporary data, so the fixture does not clear it; the script
  // is removed before the results are checked.
  std::filesystem::remove(chemin);
  std::error_code ignore;
  // With an error code, a directory that still holds something is left alone instead of raising an
  // exception.
  std::filesystem::remove(chemin.parent_path(), ignore);  // only when empty
  EXPECT_TRUE(etat.installe);
  EXPECT_TRUE(etat.embarque);
  EXPECT_EQ(etat.acceleration_chargee, std::vector<std::string>{"CPU"});
}

TEST_F(EtatsMoteurs, SansDossierDeDonnees) {
  // Hides the data directory that the fixture had provided, until the test ends.
  VariableTemporaire home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(moteur_installe(cpu));
  const EtatMoteur etat = sonder_moteur(cpu);
  EXPECT_FALSE(etat.installe);
  // With no data directory there is no path to show, so the field is an empty string.
  EXPECT_EQ(etat.chemin, "");
}

}  // namespace
}  // namespace zelto::test
