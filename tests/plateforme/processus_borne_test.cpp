// Bounded child processes: what is kept of a flood, and no process of the
// child's tree left once the run has ended, however the child left its group.
#include <gtest/gtest.h>

#include <chrono>

#include "plateforme/processus.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t PLAFOND = 64 * 1024;

CommandeProcessus sh_marque(const std::string& marque, std::string script) {
  return {.programme = "/bin/sh",
          .arguments = {"-c", std::move(script), "sh"},
          .environnement = {"PATH=/usr/bin:/bin", "MARQUE_ESSAI=" + marque}};
}

TEST(ProcessusBorne, SortiesPlafonnees) {
  DossierTemporaire dossier;
  const std::string marque = dossier.chemin().native();
  struct Cas {
    const char* script;
    std::size_t sortie, erreur;
    bool tronque;
  };
  const Cas cas[] = {
      {"yes 0123456789", PLAFOND, 0, true},
      {"yes 0123456789 >&2", 0, PLAFOND, true},
      // Held open by a grandchild that floods: the cap still ends it all.
      {"(yes 0123456789 &); sleep 300", PLAFOND, 0, true},
      // Exactly the cap is kept whole, and the child ends on its own.
      {"head -c 65536 /dev/zero; head -c 10 /dev/zero >&2", PLAFOND, 10, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.script);
    const auto fin = executer_processus(sh_marque(marque, c.script), 300s, PLAFOND);
    ASSERT_TRUE(fin.has_value()) << fin.error();
    EXPECT_EQ(fin->tronque, c.tronque);
    EXPECT_FALSE(fin->delai_depasse);
    EXPECT_EQ(fin->sortie.size(), c.sortie);
    EXPECT_EQ(fin->erreur.size(), c.erreur);
    if (c.tronque) {
      EXPECT_TRUE(fin->signale);
      EXPECT_EQ(fin->code, SIGKILL);
      EXPECT_EQ(fin->sortie.substr(0, 22), c.sortie > 0 ? "0123456789\n0123456789\n" : "");
    } else {
      EXPECT_TRUE(fin->succes());
    }
    EXPECT_EQ(processus_marques(marque), std::vector<int>{});
  }
}

TEST(ProcessusBorne, AucunDescendantNeSurvit) {
  DossierTemporaire dossier;
  const std::string marque = dossier.chemin().native();
  struct Cas {
    const char* script;
    std::chrono::milliseconds limite;
    bool delai_depasse;
    int code;
  };
  const Cas cas[] = {
      // The child ends on its own and leaves processes in sessions of their own.
      {"setsid sleep 300 & echo fin", 300s, false, 0},
      {"(setsid sh -c 'sleep 300 & sleep 300; :' &); exit 3", 300s, false, 3},
      // One that keeps the outputs open and ignores the polite signals.
      {"setsid sh -c 'trap \"\" TERM HUP INT; sleep 300; :' & exit 0", 300s, false, 0},
      // A new group that forks on, under a child that hangs past its limit.
      {"setsid sh -c 'sleep 300 & (setsid sleep 300 &); sleep 300' & sleep 300", 500ms, true, SIGKILL},
      {"trap '' TERM; sh -c 'setsid sleep 300 & sleep 300' & sleep 300", 500ms, true, SIGKILL},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.script);
    const auto fin = executer_processus(sh_marque(marque, c.script), c.limite);
    ASSERT_TRUE(fin.has_value()) << fin.error();
    EXPECT_EQ(fin->delai_depasse, c.delai_depasse);
    EXPECT_EQ(fin->signale, c.delai_depasse);
    EXPECT_EQ(fin->code, c.code);
    EXPECT_EQ(processus_marques(marque), std::vector<int>{});
  }
}

TEST(ProcessusBorne, DemarrageImpossible) {
  DossierTemporaire dossier;
  ecrire(dossier / "sans_x", "#!/bin/sh\necho non\n");
  const std::pair<std::filesystem::path, std::string> cas[] = {
      {dossier / "absent", "No such file or directory"},
      {dossier / "sans_x", "Permission denied"},
  };
  for (const auto& [programme, erreur] : cas) {
    SCOPED_TRACE(programme);
    const auto fin = executer_processus({.programme = programme}, 300s);
    ASSERT_FALSE(fin.has_value());
    EXPECT_EQ(fin.error(), erreur);
  }
}

}  // namespace
}  // namespace zelto::test
