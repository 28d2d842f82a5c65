// Child processes: captured outputs, explicit environment, no shell, limits.
#include <gtest/gtest.h>

#include <chrono>

#include "plateforme/processus.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

// The last argument, "sh", becomes $0 of the script. The environment is empty unless given, so a
// script inherits nothing from the test's own.
CommandeProcessus sh(std::string script, std::vector<std::string> environnement = {}) {
  return {
      .programme = "/bin/sh", .arguments = {"-c", std::move(script), "sh"}, .environnement = std::move(environnement)};
}

TEST(Processus, SortiesCaptureesEtEntreeVide) {
  // stdin is empty: cat ends at once. Both outputs far above a pipe's buffer,
  // written together, must not block each other.
  const auto fin = executer_processus(sh(
      "cat; i=0; while [ $i -lt 20000 ]; do echo 0123456789abcdefghijklmnopqrstuvwxyz; echo ERR >&2; i=$((i+1)); done; "
      "exit 7"));
  ASSERT_TRUE(fin.has_value()) << fin.error();
  // Each line is 36 characters plus a newline, 37 bytes, so 740000 in all; ERR with its newline
  // makes 4, so 80000. Reading one output to its end before the other would leave the child stuck
  // on a full pipe.
  EXPECT_EQ(fin->sortie.size(), 20000u * 37);
  EXPECT_EQ(fin->erreur.size(), 20000u * 4);
  EXPECT_FALSE(fin->signale);
  EXPECT_EQ(fin->code, 7);
  EXPECT_FALSE(fin->succes());
  EXPECT_FALSE(fin->delai_depasse);
}

TEST(Processus, EnvironnementExactEtArgumentsLitteraux) {
  CommandeProcessus commande{.programme = "/usr/bin/env", .arguments = {"-0"}, .environnement = {"A=1", "B=x y"}};
  auto fin = executer_processus(commande);
  ASSERT_TRUE(fin.has_value());
  // The length is explicit because a plain literal would stop at the first zero byte: 4 bytes for
  // the first variable and 6 for the second.
  EXPECT_EQ(fin->sortie, std::string("A=1\0B=x y\0", 10));

  // printf reuses its format for each argument, so the bars show where each one ends. A shell in
  // between would have expanded the first and third.
  commande = {.programme = "/usr/bin/printf", .arguments = {"%s|", "$(echo x)", "a;b", "*", "'q'"}};
  fin = executer_processus(commande);
  ASSERT_TRUE(fin.has_value());
  EXPECT_EQ(fin->sortie, "$(echo x)|a;b|*|'q'|");
  EXPECT_TRUE(fin->succes());
}

TEST(Processus, FinParSignal) {
  const auto fin = executer_processus(sh("kill -TERM $$"));
  ASSERT_TRUE(fin.has_value());
  EXPECT_TRUE(fin->signale);
  // When signale is set, code holds the signal number and not an exit status.
  EXPECT_EQ(fin->code, SIGTERM);
  EXPECT_FALSE(fin->succes());
}

TEST(Processus, DemarrageImpossible) {
  DossierTemporaire dossier;
  ecrire(dossier / "sans_x", "#!/bin/sh\necho non\n");
  ecrire(dossier / "pas_un_programme", "\x01\x02\x03\x04 rien");
  // The execute bit is needed to get past the permission check, so that the content itself is what
  // gets refused.
  std::filesystem::permissions(dossier / "pas_un_programme", std::filesystem::perms::owner_all);
  const std::pair<std::filesystem::path, std::string> cas[] = {
      {dossier / "absent", "No such file or directory"},
      {dossier / "sans_x", "Permission denied"},
      {dossier / "pas_un_programme", "Exec format error"},
      {dossier.chemin(), "Permission denied"},
  };
  for (const auto& [programme, erreur] : cas) {
    SCOPED_TRACE(programme);
    const auto fin = executer_processus({.programme = programme});
    // A program that cannot start is an error with the system's text, not a finished run with a
    // special exit code.
    ASSERT_FALSE(fin.has_value());
    EXPECT_EQ(fin.error(), erreur);
  }
}

TEST(Processus, LimiteDeTemps) {
  using namespace std::chrono;
  const char* scripts[] = {
      "echo debut; sleep 30",
      // A grandchild keeps the outputs open after the child is killed.
      "sleep 30 & sleep 30",
      // Outputs closed, the child still running.
      "exec >&- 2>&-; sleep 30",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const auto debut = steady_clock::now();
    const auto fin = executer_processus(sh(script, {"PATH=/usr/bin:/bin"}), milliseconds(300));
    const auto duree = steady_clock::now() - debut;
    ASSERT_TRUE(fin.has_value());
    EXPECT_TRUE(fin->delai_depasse);
    EXPECT_TRUE(fin->signale);
    EXPECT_EQ(fin->code, SIGKILL);
    // Far below the 30 seconds of the sleeps: waiting for the grandchild to close the outputs, or
    // for the child to end by itself, would exceed it.
    EXPECT_LT(duree, seconds(10));
  }
  // A child that ends within its limit is not reported as late and keeps its output.
  const auto rapide = executer_processus(sh("echo ok"), seconds(10));
  ASSERT_TRUE(rapide.has_value());
  EXPECT_FALSE(rapide->delai_depasse);
  EXPECT_EQ(rapide->sortie, "ok\n");
}

}  // namespace
}  // namespace zelto::test
