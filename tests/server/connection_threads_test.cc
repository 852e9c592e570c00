// The connection threads on their own: a thread that has done its work
// waits for its turn and takes it, a turn goes only to a waiting thread, a
// waiting thread ends after its idle time and at Close at once. The
// connections here are stand-ins: no descriptor, a port number to tell
// them apart.
#include "connection_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace piserver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWait{5000};
constexpr std::size_t kStackBytes = std::size_t{2} << 20;

Accepted Job(int number) {
  Accepted job;
  job.address.sin_port = static_cast<in_port_t>(number);
  return job;
}

std::size_t StackSize() {
  pthread_attr_t attributes;
  std::size_t stack = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }
  return stack;
}

// Threads whose body notes its connection, then every turn it is given,
// each with the thread and its stack size.
struct Recorder {
  struct Entry {
    int job;  // 0 for a turn
    pthread_t thread;
    std::size_t stack;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;
  int ended = 0;
  ConnectionThreads threads;

  explicit Recorder(std::chrono::milliseconds idle)
      : threads(kStackBytes, idle, [this](Accepted& first) { Body(first); }) {}

  void Note(int job) {
    std::lock_guard lock(mutex);
    entries.push_back({job, pthread_self(), StackSize()});
    changed.notify_all();
  }

  void Body(Accepted& first) {
    Note(first.address.sin_port);
    while (threads.WaitForTurn()) {
      Note(0);
    }
    std::lock_guard lock(mutex);
    ++ended;
    changed.notify_all();
  }

  bool WaitEntries(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return entries.size() >= count; });
  }

  bool WaitEnded(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return ended >= count; });
  }
};

// Waits (bounded) until `idle` threads wait for their turn.
bool WaitIdle(const ConnectionThreads& threads, int idle) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (threads.idle() == idle) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ConnectionThreadsTest, AWaitingThreadTakesTheTurnsItIsGiven) {
  Recorder recorder(std::chrono::seconds(30));
  Accepted job = Job(7);
  ASSERT_EQ(recorder.threads.Start(&job), 0);
  ASSERT_TRUE(recorder.WaitEntries(1));
  for (std::size_t turn = 1; turn <= 3; ++turn) {
    ASSERT_TRUE(WaitIdle(recorder.threads, 1)) << "turn " << turn;
    ASSERT_TRUE(recorder.threads.PassTurn()) << "turn " << turn;
    ASSERT_TRUE(recorder.WaitEntries(1 + turn)) << "turn " << turn;
  }
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.entries.size(), 4u);
  EXPECT_EQ(recorder.entries[0].job, 7);
  for (const Recorder::Entry& entry : recorder.entries) {
    EXPECT_TRUE(pthread_equal(entry.thread, recorder.entries[0].thread));
    EXPECT_GE(entry.stack, kStackBytes);  // a thread keeps the stack it was started with
  }
}

// A turn goes only to a thread that waits for one; with none waiting the
// caller starts a new thread.
TEST(ConnectionThreadsTest, NoTurnWithoutAWaitingThread) {
  Recorder recorder(std::chrono::seconds(30));
  EXPECT_FALSE(recorder.threads.PassTurn());
  for (int number = 1; number <= 2; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(recorder.threads.Start(&job), 0);
  }
  ASSERT_TRUE(WaitIdle(recorder.threads, 2));
  EXPECT_TRUE(recorder.threads.PassTurn());
  EXPECT_TRUE(recorder.threads.PassTurn());
  EXPECT_TRUE(recorder.WaitEntries(4));
}

TEST(ConnectionThreadsTest, AWaitingThreadEndsAfterItsIdleTime) {
  Recorder recorder(std::chrono::milliseconds(50));
  Accepted job = Job(1);
  ASSERT_EQ(recorder.threads.Start(&job), 0);
  ASSERT_TRUE(recorder.WaitEnded(1));  // waited 50 ms, then ended
  EXPECT_EQ(recorder.threads.idle(), 0);
  EXPECT_FALSE(recorder.threads.PassTurn());
  recorder.threads.Reap();
}

// An idle time of zero: a thread for each connection, ending with it.
TEST(ConnectionThreadsTest, NoIdleTimeMeansAThreadPerConnection) {
  Recorder recorder(std::chrono::milliseconds(0));
  for (int number = 1; number <= 3; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(recorder.threads.Start(&job), 0);
    ASSERT_TRUE(recorder.WaitEnded(number)) << "job " << number;
    recorder.threads.Reap();
  }
  EXPECT_EQ(recorder.threads.idle(), 0);
}

// Close ends waiting threads at once, whatever their idle time; after it no
// thread starts.
TEST(ConnectionThreadsTest, CloseEndsWaitingThreadsAtOnce) {
  constexpr int kThreads = 8;
  Recorder recorder(std::chrono::hours(1));
  for (int number = 1; number <= kThreads; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(recorder.threads.Start(&job), 0);
  }
  ASSERT_TRUE(WaitIdle(recorder.threads, kThreads));
  const auto began = Clock::now();
  recorder.threads.Close();
  EXPECT_LT(Clock::now() - began, kWait);
  EXPECT_EQ(recorder.ended, kThreads);
  Accepted late = Job(9);
  EXPECT_EQ(recorder.threads.Start(&late), ECANCELED);
  EXPECT_EQ(late.address.sin_port, 9);  // left with the caller
}

}  // namespace
}  // namespace piserver
