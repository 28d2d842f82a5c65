// Work handed to the main thread: order, waiting, exceptions, and the end of
// the loop, over GLib's default main context (no display needed).
#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plateforme/fil_principal.hpp"

namespace zelto::test {
namespace {

class FilPrincipalTest : public ::testing::Test {
 protected:
  FilPrincipalTest() { fil.adopter(); }
  ~FilPrincipalTest() override {
    fil.arreter();
    g_main_loop_unref(boucle);
  }

  // Runs the main loop while `travail` runs on another thread; the loop ends
  // once the work has ended and what it queued has run.
  void pendant_la_boucle(std::function<void()> travail) {
    std::thread fil_travail([&] {
      travail();
      fil.poster([this] { g_main_loop_quit(boucle); });
    });
    g_main_loop_run(boucle);
    fil_travail.join();
  }

  void noter(std::string quoi) {
    std::lock_guard verrou(mutex);
    journal.push_back(std::move(quoi) + (fil.est_courant() ? "@principal" : "@autre"));
  }

  FilPrincipal& fil = FilPrincipal::instance();
  GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
  std::mutex mutex;
  std::vector<std::string> journal;
};

TEST_F(FilPrincipalTest, LesTachesTournentSurLeFilPrincipalDansLOrdreOuLeAppelantAttend) {
  pendant_la_boucle([&] {
    fil.poster([&] { noter("a"); });
    const auto b = attendre_fil_principal([&] {
      noter("b");
      return 42;
    });
    noter("b rendu " + std::to_string(b.value_or(-1)));
    fil.poster([&] { noter("c"); });
    const auto d = attendre_fil_principal([&] { noter("d"); });
    EXPECT_TRUE(d.has_value());
    noter("d rendu");
  });
  EXPECT_EQ(journal, (std::vector<std::string>{"a@principal", "b@principal", "b rendu 42@autre", "c@principal",
                                               "d@principal", "d rendu@autre"}));
}

TEST_F(FilPrincipalTest, SurLeFilPrincipalLaTacheTourneToutDeSuite) {
  const auto r = attendre_fil_principal([&] {
    noter("ici");
    return std::string("fait");
  });
  EXPECT_EQ(r, std::string("fait"));
  EXPECT_EQ(journal, std::vector<std::string>{"ici@principal"});
  EXPECT_EQ(fil.en_attente(), 0u);
}

TEST_F(FilPrincipalTest, UneExceptionRevientALAppelantOuDevientUneLigne) {
  ::testing::internal::CaptureStderr();
  pendant_la_boucle([&] {
    fil.poster([] { throw std::runtime_error("panne posée"); });
    EXPECT_THROW((void)attendre_fil_principal([]() -> int { throw std::runtime_error("panne attendue"); }),
                 std::runtime_error);
    fil.poster([&] { noter("après"); });
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fil principal : panne posée\n");
  EXPECT_EQ(journal, std::vector<std::string>{"après@principal"});
}

TEST_F(FilPrincipalTest, ALArretLaFileEstVideeDansLOrdrePuisToutEstRefuse) {
  // Two tasks wait in the queue, one of them with a caller blocked on it.
  std::optional<std::expected<int, std::string>> attendu;
  fil.poster([&] { noter("1"); });
  std::thread appelant([&] { attendu = attendre_fil_principal([&] { return noter("2"), 2; }); });
  while (fil.en_attente() < 2) std::this_thread::yield();
  fil.arreter();
  appelant.join();
  EXPECT_EQ(journal, (std::vector<std::string>{"1@principal", "2@principal"}));
  EXPECT_EQ(attendu, (std::expected<int, std::string>(2)));

  EXPECT_FALSE(fil.poster([&] { noter("refusé"); }));
  std::expected<void, std::string> tard;
  std::thread([&] { tard = attendre_fil_principal([&] { noter("refusé"); }); }).join();
  EXPECT_EQ(tard, std::unexpected(std::string(TEXTE_FIL_PRINCIPAL_ARRETE)));
  EXPECT_EQ(journal.size(), 2u);
  // Nothing of it is left for a later loop.
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace zelto::test
