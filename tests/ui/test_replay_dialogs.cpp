// The replay command with its wait and progress dialogs under Xvfb, on real capture files.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/packet/classifier.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "engine/capture/replay.h"
#include "engine/capture/service_thread.h"
#include "tests/gui/gui_test.h"
#include "tests/support/lan_traffic.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/replay_dialogs.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/replay_command.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPcaps = QUARVEX_FIXTURE_PCAPS;

bool write_lan_pcap(const fs::path& file, size_t frames, uint32_t link_type = testsupport::kLinkEthernet) {
  testsupport::LanCapture lan = testsupport::generate_lan_capture(frames);
  std::vector<testsupport::PcapFrame> out;
  out.reserve(lan.size());
  for (size_t i = 0; i < lan.size(); ++i) {
    testsupport::PcapFrame f;
    f.bytes.assign(lan.frame(i), lan.frame(i) + lan.headers[i].captured_length);
    f.wire_length = lan.headers[i].wire_length;
    f.ts_sec = lan.headers[i].ts_sec;
    f.ts_usec = lan.headers[i].ts_frac % 1000000;
    out.push_back(std::move(f));
  }
  return testsupport::write_pcap(file, out, link_type);
}

class ReplayDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install folder's conf files are written before the port names are read from them; dir_
    // is declared before install_, so the temporary folder exists before install_ is constructed
    // from it.
    gui_test::ClearMessageBoxes();
    dir_.write("bin/conf/tcp.cfg", "HTTP|80\n");
    dir_.write("bin/conf/udp.cfg", "DOMAIN|53\n");
    load_port_names();
    load_performance_settings();
    // g_project is saved before it is replaced, so TearDown can restore it; unconfigured is set to
    // 0 so the command takes the close path rather than the project sheet.
    saved_project_ = g_project;
    project_ = create_project();
    g_project = project_;
    project_->unconfigured = 0;
    project_->save_packets = 0;
    // The ring holds 5000 packets, so the 1000-frame lan_ capture fits whole, while the
    // 60000-frame file used later wraps it.
    ASSERT_TRUE(allocate_packet_ring(5000));
    reset_packet_ring_and_counters();
    g_replayed_packets = 0;
    engine_ = std::make_unique<CAnalysisEngine>();
    g_analysis_engine = engine_.get();
    frame_ = gui_test::MakeFrame(wxSize(600, 400));
    lan_ = dir_.path() / "lan.pcap";
    ASSERT_TRUE(write_lan_pcap(lan_, 1000));
  }
  // Undoes SetUp and Hooks in reverse: the global sheet runner that Hooks overwrote is restored,
  // and g_project is pointed back before project_ is deleted, so the global never names a freed
  // project.
  void TearDown() override {
    project_sheet_runner() = saved_sheet_runner_;
    gui_test::DestroyAndWait(frame_);
    engine_.reset();
    free_packet_ring();
    reset_packet_ring_and_counters();
    g_project = saved_project_;
    delete project_;
    gui_test::ClearMessageBoxes();
  }

  // Hooks that record each step; the count, the reset and the replay are the real ones.
  ReplayHooks Hooks(const fs::path& file, bool choose = true, bool sheet_ok = true) {
    // Starts from the real hooks and wraps each one to append a step name to steps_, so tests
    // compare the exact order of calls; e.g. a plain replay of lan_ with method 0 gives file,
    // close, replay 1000 0, refresh.
    ReplayHooks h = default_replay_hooks();
    h.choose_file = [this, file, choose](wxWindow*, std::string* path) {
      steps_.push_back("file");
      *path = file.string();
      return choose;
    };
    // The sheet runner is a global rather than a member of ReplayHooks, so it is replaced here and
    // put back by TearDown from saved_sheet_runner_.
    project_sheet_runner() = [this, sheet_ok](wxWindow*, int page) {
      steps_.push_back("sheet " + std::to_string(page));
      return sheet_ok;
    };
    ReplayHooks defaults = default_replay_hooks(0);  // a stop not confirmed at once is not waited for
    h.close_project = [this, defaults] {
      steps_.push_back("close");
      // The real close still runs after the step is recorded, so the service thread's stop
      // confirmation decides whether the command goes on.
      return defaults.close_project();
    };
    h.set_project_modified = [this] { steps_.push_back("modified"); };
    h.activate_window = [this](int n) { steps_.push_back("window " + std::to_string(n)); };
    // The count is the one the wait dialog produced and method is the project's analysis_method,
    // so the step text shows both, e.g. replay 2 3 for dns_udp.pcap with method 3.
    h.replay = [this, defaults](wxWindow* parent, const std::string& path, int count, int method) {
      steps_.push_back("replay " + std::to_string(count) + " " + std::to_string(method));
      defaults.replay(parent, path, count, method);
    };
    h.refresh_view = [this] { steps_.push_back("refresh"); };
    return h;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  // Captured when the fixture is constructed, before any Hooks call replaces the global.
  ProjectSheetRunner saved_sheet_runner_ = project_sheet_runner();
  ProjectInfo* saved_project_ = nullptr;
  ProjectInfo* project_ = nullptr;
  std::unique_ptr<CAnalysisEngine> engine_;
  wxFrame* frame_ = nullptr;
  fs::path lan_;
  std::vector<std::string> steps_;
};

// A text file and a missing file both finish the dialog with wxID_OK; the failure shows only as a
// count of -1.
TEST_F(ReplayDialogTest, WaitDialogCountsFiles) {
  const fs::path text = dir_.write("notes.txt", "not a capture\n");
  struct Row {
    fs::path file;
    int count;
  } rows[] = {{lan_, 1000}, {kPcaps / "dns_udp.pcap", 2}, {kPcaps / "empty.pcap", 0}, {text, -1},
              {dir_.path() / "missing.pcap", -1}};
  for (const Row& row : rows) {
    CWaitForDealPcapFileDlg dialog(frame_, row.file.string());
    EXPECT_EQ(dialog.ShowModal(), wxID_OK) << row.file;
    EXPECT_EQ(dialog.packet_count(), row.count) << row.file;
  }
}

// The count runs in a worker while the dialog handles events, and the dialog cannot be closed meanwhile.
TEST_F(ReplayDialogTest, WaitDialogKeepsHandlingEventsAndCannotBeClosed) {
  std::atomic<bool> pumped{false};
  std::atomic<bool> off_gui_thread{false};
  CWaitForDealPcapFileDlg* dialog_ptr = nullptr;
  // The injected counter runs on the dialog's worker; it queues a close attempt and an Escape onto
  // the GUI thread and waits up to 5 s for them. It returns 42 only if the GUI thread handled
  // those events while the count was still running, otherwise -7.
  CWaitForDealPcapFileDlg dialog(frame_, "x", [&](const char*) {
    off_gui_thread = !wxThread::IsMain();
    wxTheApp->CallAfter([&] {
      // The operator tries to close it: refused while counting.
      dialog_ptr->Close();
      wxKeyEvent esc(wxEVT_CHAR_HOOK);
      esc.m_keyCode = WXK_ESCAPE;
      dialog_ptr->GetEventHandler()->ProcessEvent(esc);
      pumped = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pumped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pumped ? 42 : -7;
  });
  // Set before ShowModal, which is the first point at which the counter, and so the queued lambda,
  // can run.
  dialog_ptr = &dialog;
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_TRUE(off_gui_thread);
  EXPECT_EQ(dialog.packet_count(), 42);
}

TEST_F(ReplayDialogTest, FullMethodsReplayIntoTheRing) {
  // Methods 0 and 1 take no window step. g_packet_count starts at 5 so that the final equality
  // with fill_count shows the reset ran before the replay.
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    steps_.clear();
    gui_test::ClearMessageBoxes();
    project_->analysis_method = method;
    project_->realtime_analysis = 0;
    g_packet_count = 5;  // what an earlier run left
    gui_test::QueueAnswer(wxID_YES);
    run_replay_command(frame_, Hooks(lan_));
    EXPECT_EQ(steps_, (std::vector<std::string>{"file", "close", "replay 1000 " + std::to_string(method), "refresh"}));
    ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
    EXPECT_EQ(gui_test::MessageBoxes()[0].message,
              "是否要对文件[" + lan_.string() + "]，网络包数量[1000]进行回放操作？\n\n注意:网络包回放操作会清空当前所有的统计信息！");
    EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "提示");
    // The command switches real-time analysis on, having set it to 0 just above.
    EXPECT_EQ(project_->realtime_analysis, 1);
    EXPECT_EQ(g_replayed_packets.load(), 1000);
    // The reset cleared the earlier count; the replay filled the ring.
    EXPECT_GT(g_packet_ring.fill_count, 900);
    EXPECT_EQ(g_packet_count.load(), static_cast<uint32_t>(g_packet_ring.fill_count));
  }
}

TEST_F(ReplayDialogTest, HighSpeedMethodsBringTheDomainListForward) {
  // Methods 2 to 4 bring window 6 forward between the close and the replay.
  for (int method : {2, 3, 4}) {
    SCOPED_TRACE(method);
    steps_.clear();
    project_->analysis_method = method;
    gui_test::QueueAnswer(wxID_YES);
    run_replay_command(frame_, Hooks(kPcaps / "dns_udp.pcap"));
    EXPECT_EQ(steps_, (std::vector<std::string>{"file", "close", "window 6", "replay 2 " + std::to_string(method),
                                                "refresh"}));
    EXPECT_EQ(g_replayed_packets.load(), 2);
  }
}

// With an unconfigured project, the sheet's page 0 and the modified mark take the place of closing
// the project, and the flag is cleared once the sheet is accepted.
TEST_F(ReplayDialogTest, UnconfiguredProjectGetsTheSheetInsteadOfTheReset) {
  project_->unconfigured = 1;
  gui_test::QueueAnswer(wxID_YES);
  run_replay_command(frame_, Hooks(kPcaps / "dns_udp.pcap"));
  EXPECT_EQ(steps_, (std::vector<std::string>{"file", "sheet 0", "modified", "replay 2 0", "refresh"}));
  EXPECT_EQ(project_->unconfigured, 0);
}

// Every way out before the replay leaves the statistics as they were.
TEST_F(ReplayDialogTest, CancelAtEachStepLeavesTheStatisticsUntouched) {
  const fs::path text = dir_.write("notes.txt", "not a capture\n");
  const fs::path cooked = dir_.path() / "cooked.pcap";
  const fs::path wlan = dir_.path() / "wlan.pcap";
  // The link types 113 and 105 make files that the rows expect to be refused with link-type errors
  // before any step past the file choice.
  ASSERT_TRUE(write_lan_pcap(cooked, 50, 113));
  ASSERT_TRUE(write_lan_pcap(wlan, 50, 105));
  struct Row {
    const char* name;
    fs::path file;
    bool choose;
    bool unconfigured;
    bool sheet_ok;
    int answer;
    std::vector<std::string> steps;
    std::string message;
    std::string caption;
  } rows[] = {
      {"file dialog cancelled", lan_, false, false, true, wxID_YES, {"file"}, "", ""},
      {"not a capture", text, true, false, true, wxID_YES, {"file"},
       "文件[" + text.string() + "]格式不能识别,网路包回放失败!", "错误"},
      {"question declined", lan_, true, false, true, wxID_NO, {"file"}, "是否要对文件[", "提示"},
      {"sheet declined", lan_, true, true, false, wxID_YES, {"file", "sheet 0"}, "是否要对文件[", "提示"},
      // Files whose frames the analysis would read as Ethernet frames, wrongly: refused before any reset.
      {"Linux cooked", cooked, true, false, true, wxID_YES, {"file"},
       "文件[" + cooked.string() + "]的链路类型(Linux cooked-mode capture v1)不是以太网, 网络包回放失败!", "错误"},
      {"802.11", wlan, true, true, true, wxID_YES, {"file"},
       "文件[" + wlan.string() + "]的链路类型(IEEE 802.11 Wireless LAN)不是以太网, 网络包回放失败!", "错误"},
  };
  // Each row sets the counters to the sentinels 1234 and 77, so any reset or replay that slipped
  // through would change them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    steps_.clear();
    gui_test::ClearMessageBoxes();
    project_->unconfigured = row.unconfigured;
    project_->realtime_analysis = 0;
    reset_packet_ring_and_counters();
    g_packet_count = 1234;
    g_replayed_packets = 77;
    gui_test::QueueAnswer(row.answer);
    run_replay_command(frame_, Hooks(row.file, row.choose, row.sheet_ok));
    EXPECT_EQ(steps_, row.steps);
    EXPECT_EQ(g_packet_count.load(), 1234u);
    EXPECT_EQ(g_replayed_packets.load(), 77);
    EXPECT_EQ(project_->realtime_analysis, 0);
    EXPECT_EQ(project_->unconfigured, row.unconfigured ? 1 : 0);
    if (row.message.empty()) {
      EXPECT_TRUE(gui_test::MessageBoxes().empty());
    } else {
      ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
      // rfind with position 0 checks only the prefix, so the row text for a declined question
      // matches the full question box.
      EXPECT_EQ(gui_test::MessageBoxes()[0].message.rfind(row.message, 0), 0u) << gui_test::MessageBoxes()[0].message;
      EXPECT_EQ(gui_test::MessageBoxes()[0].caption, row.caption);
    }
  }
  gui_test::ClearMessageBoxes();
}

// A capture thread whose stop the service thread does not confirm may still analyse into the statistics:
// the replay neither empties them nor starts, and the operator is told why.
TEST_F(ReplayDialogTest, AStopThatIsNotConfirmedStartsNoReplayAndSaysSo) {
  // Restored right after the command and before any ASSERT, because silent is a local that is
  // destroyed when the test ends.
  CServiceThread silent;  // never started: it confirms nothing
  CServiceThread* const saved = g_service_thread;
  g_service_thread = &silent;
  project_->realtime_analysis = 0;
  g_packet_count = 1234;
  g_replayed_packets = 77;
  gui_test::QueueAnswer(wxID_YES);
  run_replay_command(frame_, Hooks(lan_));
  g_service_thread = saved;
  EXPECT_EQ(steps_, (std::vector<std::string>{"file", "close"}));
  EXPECT_EQ(g_packet_count.load(), 1234u);
  EXPECT_EQ(g_replayed_packets.load(), 77);
  EXPECT_EQ(project_->realtime_analysis, 0);
  const auto& boxes = gui_test::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);  // the replay's question, then why nothing happened
  EXPECT_EQ(boxes[1].message, "抓包服务未能在规定时间内停止，工程未关闭。");
  EXPECT_EQ(boxes[1].caption, "提示");
}

// A file cut inside its last record, or with a record the reader refuses (a header claiming 2 GiB of
// captured bytes): the whole records before it are replayed, then the operator is told of that record.
TEST_F(ReplayDialogTest, ACutRecordIsReportedAfterTheWholeRecordsWereReplayed) {
  std::string whole;
  {
    std::ifstream in(lan_, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Dropping the last 5 bytes leaves the 1000th record incomplete, so 999 whole records remain.
  const fs::path cut = dir_.write("cut.pcap", whole.substr(0, whole.size() - 5));
  const fs::path refused = dir_.write("refused.pcap", whole);
  // The rows expect 5 whole records before the refused one, so the oversized length lands on the
  // sixth record.
  ASSERT_TRUE(testsupport::claim_record_length(refused, 5, 0x80000000u));
  const struct {
    fs::path file;
    int whole_records;
  } rows[] = {{cut, 999}, {refused, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file.string());
    gui_test::ClearMessageBoxes();
    project_->analysis_method = 0;
    gui_test::QueueAnswer(wxID_YES);
    run_replay_command(frame_, Hooks(row.file));
    // The message names the bad record by its 1-based position n+1; for cut.pcap that is the
    // 1000th record after 999 replayed.
    const int n = row.whole_records;
    EXPECT_EQ(g_replayed_packets.load(), n);
    ASSERT_EQ(gui_test::MessageBoxes().size(), 2u);
    EXPECT_EQ(gui_test::MessageBoxes()[1].message, "文件[" + row.file.string() + "]的第" + std::to_string(n + 1) +
                                                       "个网络包不完整, 只回放了它之前的" + std::to_string(n) +
                                                       "个网络包!");
    EXPECT_EQ(gui_test::MessageBoxes()[1].caption, "警告");
  }
  // steps_ is not cleared between rows, so both runs appear here; the replay counts (999, 5) show
  // the wait dialog already counted only whole records.
  EXPECT_EQ(steps_, (std::vector<std::string>{"file", "close", "replay 999 0", "refresh", "file", "close",
                                              "replay 5 0", "refresh"}));

  // A whole file says nothing more.
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  run_replay_command(frame_, Hooks(lan_));
  // Only the replay question is shown, with no warning after it.
  EXPECT_EQ(gui_test::MessageBoxes().size(), 1u);
}

TEST_F(ReplayDialogTest, EmptyFileEndsAtTheFirstTick) {
  // A count of 0 and method 0; the label 0/0 shows that the first tick ends the replay.
  CShowCapFileDlg dialog(frame_, (kPcaps / "empty.pcap").string(), 0, 0);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_TRUE(dialog.may_close());
  EXPECT_EQ(dialog.text()->GetLabel().utf8_string(), "网络包回放进度:0/0");
}

// A replay thread that feeds five packets and then waits to be stopped.
class HeldReplay : public CWorkThread {
 protected:
  // Feeds five packets, then stays alive until it is asked to stop, so the test can inspect the
  // dialog while the thread is still running.
  int Run() override {
    for (int i = 0; i < 5; ++i) count_replayed_packet();
    while (ShouldRun()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  }
};

TEST_F(ReplayDialogTest, ProgressTextAndNoClosingWhileTheThreadRuns) {
  // The factory replaces the file reader with HeldReplay, so "held" is never opened as a file.
  CShowCapFileDlg dialog(frame_, "held", 10, 0, [](const std::string&) { return std::make_unique<HeldReplay>(); });
  dialog.Show();
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_replayed_packets.load() == 5; }));
  // The tick is called directly so the checks below do not depend on a timer having fired.
  dialog.OnProgressTick();
  EXPECT_EQ(dialog.text()->GetLabel().utf8_string(), "网络包回放进度:5/10");
  EXPECT_EQ(dialog.progress()->GetValue(), 5);

  // Close box, Escape and Enter are ignored while the replay runs.
  EXPECT_FALSE(dialog.Close());
  for (int key : {WXK_ESCAPE, WXK_RETURN}) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    dialog.GetEventHandler()->ProcessEvent(event);
  }
  // Pumping lets any close the key events might have queued actually run before visibility is
  // checked.
  gui_test::Pump(100);
  EXPECT_TRUE(dialog.IsShown());
  EXPECT_FALSE(dialog.may_close());
  EXPECT_TRUE(dialog.thread_alive());

  // Stopping disables the button; the dialog only becomes closable once the thread has ended, and
  // it then ends with wxID_OK.
  dialog.OnStopReplay();
  EXPECT_FALSE(dialog.stop_button()->IsEnabled());
  ASSERT_TRUE(gui_test::PumpUntil([&] { return dialog.may_close(); }));
  EXPECT_FALSE(dialog.thread_alive());
  EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
}

TEST_F(ReplayDialogTest, StopInTheMiddleKeepsWhatWasFed) {
  const fs::path big = dir_.path() / "big.pcap";
  // 60000 frames is far more than can be fed before the stop below, so the stop lands mid-file.
  ASSERT_TRUE(write_lan_pcap(big, 60000));
  project_->analysis_method = 0;
  project_->realtime_analysis = 1;
  CShowCapFileDlg dialog(frame_, big.string(), 60000, 0);
  dialog.Show();
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_replayed_packets.load() > 100; }, 10000));
  dialog.OnStopReplay();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return dialog.may_close(); }, 10000));
  const int fed = g_replayed_packets.load();
  EXPECT_GT(fed, 100);
  EXPECT_LT(fed, 60000);
  // The statistics keep what was fed.
  EXPECT_GT(g_packet_count.load(), 0u);
  // Every counted packet was fed first, so the count cannot exceed fed.
  EXPECT_LE(g_packet_count.load(), static_cast<uint32_t>(fed));
}

}  // namespace
