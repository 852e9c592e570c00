// The count of threads that wait in accept: one always waits, whatever the
// order in which threads take connections, time out and come back.
#include "acceptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace piserver {
namespace {

TEST(AcceptorsTest, TheLastToWaitKeepsItsPlace) {
  Acceptors acceptors(1);
  EXPECT_FALSE(acceptors.LeaveIfAnotherWaits());  // the only one
  EXPECT_EQ(acceptors.waiting(), 1);
  acceptors.Return();
  acceptors.Return();
  EXPECT_TRUE(acceptors.LeaveIfAnotherWaits());
  EXPECT_TRUE(acceptors.LeaveIfAnotherWaits());
  EXPECT_FALSE(acceptors.LeaveIfAnotherWaits());
  EXPECT_EQ(acceptors.waiting(), 1);
}

// Threads leave and come back at once: the count never falls below one,
// and ends where it began.
TEST(AcceptorsTest, NeverNoneWaitingUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  Acceptors acceptors(kThreads);
  std::atomic<bool> fell{false};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          if (acceptors.waiting() < 1) {
            fell.store(true);
          }
          if (acceptors.LeaveIfAnotherWaits()) {
            acceptors.Return();
          }
        }
      });
    }
  }
  EXPECT_FALSE(fell.load());
  EXPECT_EQ(acceptors.waiting(), kThreads);
}

}  // namespace
}  // namespace piserver
