// The connection threads on their own: a finished thread takes the next
// connection, a busy one never holds a new one up, a waiting thread ends
// after its idle time and at Close at once. Connections here are stand-ins:
// no descriptor, a port number to tell them apart.
#include "connection_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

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

// What the threads served, and a gate that holds the ones it names.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> served;
  std::vector<pthread_t> threads;
  std::vector<std::size_t> stacks;
  int held = -1;            // this job waits until released
  bool hold_every = false;  // every job waits until released
  bool released = false;

  void Serve(Accepted& job) {
    const int number = job.address.sin_port;
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    std::unique_lock lock(mutex);
    if (hold_every || number == held) {
      changed.wait_for(lock, kWait, [this] { return released; });
    }
    served.push_back(number);
    threads.push_back(pthread_self());
    stacks.push_back(stack);
    changed.notify_all();
  }

  bool WaitServed(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return served.size() >= count; });
  }
};

// Waits (bounded) until nothing is busy and at least `idle` threads wait, or
// exactly `idle` with exact.
bool WaitIdle(const ConnectionThreads& threads, int idle, bool exact = true) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    const int waiting = threads.idle();
    if (threads.busy() == 0 && (exact ? waiting == idle : waiting >= idle)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ConnectionThreadsTest, AFinishedThreadServesTheNextConnection) {
  Record record;
  ConnectionThreads threads(kStackBytes, std::chrono::seconds(30),
                            [&](Accepted& job) { record.Serve(job); });
  for (int number = 1; number <= 3; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(threads.Hand(&job), 0);
    ASSERT_TRUE(record.WaitServed(number));
    ASSERT_TRUE(WaitIdle(threads, 1)) << "after job " << number;
  }
  std::lock_guard lock(record.mutex);
  EXPECT_EQ(record.served, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(pthread_equal(record.threads[0], record.threads[1]));
  EXPECT_TRUE(pthread_equal(record.threads[0], record.threads[2]));
  for (std::size_t stack : record.stacks) {
    EXPECT_GE(stack, kStackBytes);  // a reused thread keeps the stack it was started with
  }
}

// While one connection holds its thread, the next gets a thread at once.
TEST(ConnectionThreadsTest, ABusyThreadHoldsNoOneUp) {
  Record record;
  record.held = 1;
  ConnectionThreads threads(kStackBytes, std::chrono::seconds(30),
                            [&](Accepted& job) { record.Serve(job); });
  Accepted first = Job(1);
  ASSERT_EQ(threads.Hand(&first), 0);
  for (int number = 2; number <= 4; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(threads.Hand(&job), 0);
    ASSERT_TRUE(record.WaitServed(number - 1)) << "job " << number << " waited for job 1";
  }
  {
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.served, (std::vector<int>{2, 3, 4}));
    record.released = true;
  }
  record.changed.notify_all();
  ASSERT_TRUE(record.WaitServed(4));
  EXPECT_TRUE(WaitIdle(threads, 2, false));
}

TEST(ConnectionThreadsTest, AWaitingThreadEndsAfterItsIdleTime) {
  Record record;
  ConnectionThreads threads(kStackBytes, std::chrono::milliseconds(50),
                            [&](Accepted& job) { record.Serve(job); });
  Accepted first = Job(1);
  ASSERT_EQ(threads.Hand(&first), 0);
  ASSERT_TRUE(record.WaitServed(1));
  ASSERT_TRUE(WaitIdle(threads, 0));  // waited 50 ms, then ended
  threads.Reap();
  Accepted second = Job(2);
  ASSERT_EQ(threads.Hand(&second), 0);  // a new thread
  EXPECT_TRUE(record.WaitServed(2));
}

// An idle time of zero: a thread for each connection, ending with it.
TEST(ConnectionThreadsTest, NoIdleTimeMeansAThreadPerConnection) {
  Record record;
  ConnectionThreads threads(kStackBytes, std::chrono::milliseconds(0),
                            [&](Accepted& job) { record.Serve(job); });
  for (int number = 1; number <= 3; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(threads.Hand(&job), 0);
    ASSERT_TRUE(record.WaitServed(number));
    EXPECT_TRUE(WaitIdle(threads, 0)) << "after job " << number;
  }
}

// Close ends waiting threads at once, whatever their idle time.
TEST(ConnectionThreadsTest, CloseEndsWaitingThreadsAtOnce) {
  Record record;
  record.hold_every = true;
  ConnectionThreads threads(kStackBytes, std::chrono::hours(1),
                            [&](Accepted& job) { record.Serve(job); });
  for (int number = 1; number <= 8; ++number) {
    Accepted job = Job(number);
    ASSERT_EQ(threads.Hand(&job), 0);
  }
  {
    std::lock_guard lock(record.mutex);
    record.released = true;
  }
  record.changed.notify_all();
  ASSERT_TRUE(WaitIdle(threads, 8));
  const auto began = Clock::now();
  threads.Close();
  EXPECT_LT(Clock::now() - began, kWait);
  EXPECT_EQ(threads.idle(), 0);
}

}  // namespace
}  // namespace piserver
