// The worker pool: every task runs, and an exception that escapes one is
// written as one diagnostic line instead of vanishing.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "plateforme/pool.hpp"

namespace zelto::test {
namespace {

TEST(PoolTaches, UneExceptionEchappeeDevientUneLigneEtLesAutresTachesTournent) {
  std::atomic<int> faites = 0;
  ::testing::internal::CaptureStderr();
  {
    PoolTaches pool(2);
    pool.executer([] { throw std::runtime_error("disque plein"); });
    for (int i = 0; i < 10; ++i) pool.executer([&] { ++faites; });
  }  // waits for every task
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tâche de fond : disque plein\n");
  EXPECT_EQ(faites, 10);
}

}  // namespace
}  // namespace zelto::test
