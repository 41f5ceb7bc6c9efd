// The service thread's start and stop commands, the confirmed stop, and stops that come early.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using testsupport::MessageRecorder;
using testsupport::wait_until;
using testsupport::Watchdog;

namespace {

// An adapter name the machine is expected not to have, so a start on it fails in the capture
// helper before libpcap is reached. openable_device falls back to it when the test may not
// capture.
constexpr const char* kMissingDevice = "qvmissing0";

// Each test gets a fresh project as g_project and a created service thread. TearDown shuts the
// service down and joins it before clearing g_project and deleting the project, so a command still
// running in the thread cannot meet a cleared or freed project.
class ServiceThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = create_project();
    g_project = project_;
    ASSERT_TRUE(service_.Create(true, false));
  }
  void TearDown() override {
    service_.Shutdown();
    service_.Join();
    g_project = nullptr;
    delete project_;
  }
  // A device this machine can open: lo when the test may capture, else a missing one.
  static const char* openable_device() { return testsupport::running_as_root() ? "lo" : kMissingDevice; }

  testsupport::TempDir dir_;
  // Built from dir_, so it must be declared after it: members are constructed in declaration order
  // and destroyed in reverse.
  testsupport::ScopedInstallDir install_{dir_};
  MessageRecorder messages_;
  ProjectInfo* project_ = nullptr;
  CServiceThread service_;
};

// The capture helper checks the device before libpcap sees it, and says why it refused.
TEST_F(ServiceThreadTest, AnAdapterThatCannotBeOpenedIsReportedWithTheHelpersReason) {
  Watchdog watchdog(30s, "start on a missing adapter");
  service_.PostCommand(kCommandStartCapture, kMissingDevice, "1");
  // Waits for the first message rather than a command ticket, because the failure is reported by
  // the capture thread after the start command itself has been handled.
  ASSERT_TRUE(wait_until([&] { return !messages_.texts().empty(); }, 10s));
  EXPECT_EQ(messages_.texts()[0], std::string("网卡[") + kMissingDevice + "]打开失败: 系统中没有这个网卡");
  // Exactly one message: the refusal is reported once, with the helper's reason and no second,
  // generic failure.
  EXPECT_EQ(messages_.texts().size(), 1u);
  EXPECT_FALSE(live_capture_open());
  EXPECT_EQ(get_captured_count(), 0u);
  // The ended capture thread remains until a stop, which is confirmed.
  EXPECT_TRUE(service_.HasCaptureThread());
  EXPECT_TRUE(service_.StopCaptureAndWait(5s));
  EXPECT_FALSE(service_.HasCaptureThread());
}

TEST_F(ServiceThreadTest, ASecondStartWhileACaptureThreadExistsIsRefused) {
  Watchdog watchdog(30s, "two starts");
  service_.PostCommand(kCommandStartCapture, openable_device(), "0");
  // Waiting on the second ticket is enough: commands are carried out in order, so by then the
  // first start has been handled and the second refused.
  uint64_t second = service_.PostCommand(kCommandStartCapture, openable_device(), "0");
  ASSERT_TRUE(service_.WaitForCommand(second, 5s));
  EXPECT_EQ(messages_.count("抓包服务正在运行中!"), 1u);
  EXPECT_TRUE(service_.StopCaptureAndWait(5s));
  // After the stop a start is accepted again.
  service_.PostCommand(kCommandStartCapture, openable_device(), "0");
  EXPECT_TRUE(service_.StopCaptureAndWait(5s));
  EXPECT_EQ(messages_.count("抓包服务正在运行中!"), 1u);
}

TEST_F(ServiceThreadTest, AStopWithoutCaptureThreadClosesTheCaptureFile) {
  Watchdog watchdog(30s, "stop without capture");
  // A capture file is opened with no capture thread: link type and snapshot length are published,
  // a folder is prepared and one 60-byte frame is saved, which gives current_capture_path a value
  // the stop must clear.
  publish_live_capture(DLT_EN10MB, 65535);
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  uint8_t frame[60] = {};
  CaptureHeader header{1, 0, 60, 60};
  save_packet(&header, frame);
  EXPECT_FALSE(current_capture_path().empty());
  EXPECT_TRUE(service_.StopCaptureAndWait(5s));
  EXPECT_TRUE(current_capture_path().empty());
  EXPECT_FALSE(service_.HasCaptureThread());
  EXPECT_TRUE(messages_.texts().empty());
  // Undoes publish_live_capture so later tests start without a published live capture.
  withdraw_live_capture();
}

TEST_F(ServiceThreadTest, CommandsAreCarriedOutInOrderAndTicketsConfirmThem) {
  Watchdog watchdog(30s, "ticket order");
  uint64_t a = service_.PostCommand(kCommandStopCapture, "", "");
  // Kind 99 is no known command; it still takes a ticket between a and c and counts as done once
  // carried out.
  uint64_t b = service_.PostCommand(99, "ignored", "ignored");
  uint64_t c = service_.PostCommand(kCommandStopCapture, "", "");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  ASSERT_TRUE(service_.WaitForCommand(c, 5s));
  EXPECT_TRUE(service_.IsCommandDone(a));
  EXPECT_TRUE(service_.IsCommandDone(b));
  // c + 1 was never posted, so no ticket beyond the last one counts as done.
  EXPECT_FALSE(service_.IsCommandDone(c + 1));
}

TEST_F(ServiceThreadTest, StopRightAfterStartNeverHangs) {
  Watchdog watchdog(120s, "start and stop at once");
  for (int i = 0; i < 20; ++i) {
    service_.PostCommand(kCommandStartCapture, openable_device(), "0");
    ASSERT_TRUE(service_.StopCaptureAndWait(5s)) << "round " << i;
    EXPECT_FALSE(service_.HasCaptureThread());
    EXPECT_FALSE(live_capture_open());
  }
  // Stops that land at every moment of the start (before, during and after the adapter opens).
  for (int i = 0; i < 20; ++i) {
    service_.PostCommand(kCommandStartCapture, openable_device(), "0");
    // The delay grows from 0 to 19 * 250 = 4750 microseconds, moving the stop across the start.
    std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
    ASSERT_TRUE(service_.StopCaptureAndWait(5s)) << "round " << i;
    EXPECT_FALSE(live_capture_open());
  }
  // Only root opens lo; otherwise each start on the missing adapter reports a failure, so the
  // message count is checked just as root.
  if (testsupport::running_as_root()) {
    EXPECT_EQ(messages_.texts().size(), 0u);
  }
}

TEST_F(ServiceThreadTest, DestroyingTheServiceEndsARunningCapture) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "capture needs root";
  Watchdog watchdog(30s, "service shutdown with a capture");
  {
    CServiceThread service;
    ASSERT_TRUE(service.Create(true, false));
    uint64_t started = service.PostCommand(kCommandStartCapture, "lo", "0");
    ASSERT_TRUE(service.WaitForCommand(started, 5s));
    ASSERT_TRUE(wait_until([] { return live_capture_open(); }, 5s));
  }
  EXPECT_FALSE(live_capture_open());
}

TEST(RunCapture, AStopRequestedBeforeTheStartEndsItWithoutOpeningTheAdapter) {
  Watchdog watchdog(30s, "stop before open");
  ProjectInfo* project = create_project();
  g_project = project;
  // Arming comes first, then the stop request, so run_capture starts with a stop already pending
  // and must return 0 without opening lo or starting a helper (pid -1).
  arm_capture();
  request_capture_stop();
  EXPECT_EQ(run_capture("lo", 0), 0);
  EXPECT_FALSE(live_capture_open());
  EXPECT_EQ(capture_helper_pid(), -1);
  // Arming again clears the pending stop, so the next capture starts unstopped.
  arm_capture();
  EXPECT_FALSE(capture_stop_requested());
  g_project = nullptr;
  delete project;
}

}  // namespace
