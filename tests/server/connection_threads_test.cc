// The connection threads on their own: each runs the body with the
// connection it was started with on a stack of the size given, threads may
// be started from many threads at once, and Close waits for every thread
// and refuses later starts. The connections here are stand-ins: no
// descriptor, a port number to tell them apart.
#include "connection_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace piserver {
namespace {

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

// Threads whose body notes its connection and stack size, then waits until
// it is released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> jobs;
  std::vector<std::size_t> stacks;
  bool released = false;
  ConnectionThreads threads;

  Recorder() : threads(kStackBytes, [this](Accepted& first) { Body(first); }) {}

  void Body(Accepted& first) {
    std::unique_lock lock(mutex);
    jobs.push_back(first.address.sin_port);
    stacks.push_back(StackSize());
    changed.notify_all();
    changed.wait_for(lock, kWait, [this] { return released; });
  }

  bool WaitJobs(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return jobs.size() >= count; });
  }

  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(ConnectionThreadsTest, EachThreadServesItsConnectionOnItsOwnStack) {
  Recorder recorder;
  for (int number = 1; number <= 3; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(recorder.threads.Start(&job), 0);
  }
  ASSERT_TRUE(recorder.WaitJobs(3));
  recorder.Release();
  recorder.threads.Close();
  std::vector<int> jobs = recorder.jobs;
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<int>{1, 2, 3}));
  for (std::size_t stack : recorder.stacks) {
    EXPECT_GE(stack, kStackBytes);
  }
}

// Threads started from many threads at once, reaped as they end from many
// threads at once: every one runs, and Close finds nothing left.
TEST(ConnectionThreadsTest, StartsAndReapsFromManyThreadsAtOnce) {
  constexpr int kStarters = 8;
  constexpr int kEach = 16;
  Recorder recorder;
  recorder.Release();  // every body ends at once
  {
    std::vector<std::jthread> starters;
    for (int s = 0; s < kStarters; ++s) {
      starters.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) {
          Accepted job = Job(s * kEach + i + 1);
          EXPECT_EQ(recorder.threads.Start(&job), 0);
          recorder.threads.Reap();
        }
      });
    }
  }
  ASSERT_TRUE(recorder.WaitJobs(kStarters * kEach));
  recorder.threads.Close();
  EXPECT_EQ(recorder.jobs.size(), std::size_t{kStarters * kEach});
}

// Close waits for a running thread to end; after it no thread starts, and
// the connection stays with the caller.
TEST(ConnectionThreadsTest, CloseWaitsForRunningThreadsThenRefusesStarts) {
  Recorder recorder;
  Accepted job = Job(1);
  ASSERT_EQ(recorder.threads.Start(&job), 0);
  ASSERT_TRUE(recorder.WaitJobs(1));
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorder.Release();
  });
  recorder.threads.Close();
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.released);  // Close returned only after the body ended
  }
  Accepted late = Job(9);
  EXPECT_EQ(recorder.threads.Start(&late), ECANCELED);
  EXPECT_EQ(late.address.sin_port, 9);
}

}  // namespace
}  // namespace piserver
