// The thread base class: self-deleting threads that end at once, and Create on a running object.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/work_thread.h"
#include "tests/support/netns.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_deleted{0};

class QuickThread : public CWorkThread {
 public:
  ~QuickThread() override { g_deleted.fetch_add(1); }

 protected:
  int Run() override { return 7; }
};

class WaitingThread : public CWorkThread {
 protected:
  int Run() override {
    while (ShouldRun()) std::this_thread::sleep_for(1ms);
    return 0;
  }
};

// A thread that ends and deletes its object at once must find Create done with the object: under the
// sanitizers any touch after the start shows as a use after free or a race.
TEST(WorkThread, SelfDeletingThreadsThatEndAtOnce) {
  testsupport::Watchdog watchdog(120s, "self-deleting threads");
  g_deleted = 0;
  constexpr int kThreads = 3000;
  for (int i = 0; i < kThreads; ++i) {
    auto* thread = new QuickThread;
    ASSERT_TRUE(thread->Create(true, true));
  }
  ASSERT_TRUE(testsupport::wait_until([] { return g_deleted.load() == kThreads; }, 60s)) << g_deleted.load();
}

TEST(WorkThread, CreateOnARunningObjectFails) {
  WaitingThread thread;
  ASSERT_TRUE(thread.Create(true, false));
  EXPECT_FALSE(thread.Create(true, false));
  EXPECT_STREQ(thread.LastError(), "Thread is running ,can not be created again");
  EXPECT_TRUE(thread.Terminate(0, false));
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(WorkThread, AThreadCreatedSuspendedStartsOnResume) {
  QuickThread* thread = new QuickThread;
  g_deleted = 0;
  ASSERT_TRUE(thread->Create(false, false));
  thread->Resume();
  thread->Join();
  EXPECT_EQ(thread->exit_code(), 7);
  delete thread;
  EXPECT_EQ(g_deleted.load(), 1);
}

}  // namespace
