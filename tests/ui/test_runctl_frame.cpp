// The main frame's project commands, capture run control, tree panes, run status and searches, with the
// real engine under the test display. Live captures run on `lo` as root (skipped otherwise).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <wx/aui/auibook.h>
#include <wx/fileconf.h>
#include <wx/filehistory.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/base/analysis_memory.h"
#include "engine/capture/intake.h"
#include "engine/names/ip_location.h"
#include "engine/capture/live_capture.h"
#include "engine/base/messages.h"
#include "engine/names/name_map.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "tests/gui/gui_test.h"
#include "tests/support/frames.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/dialogs/search_dialog.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/replay_command.h"
#include "ui/run_control.h"
#include "ui/startup.h"
#include "ui/tool_menu.h"
#include "ui/user_config.h"
#include "ui/views/list_views.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> labels_of(const wxTreeCtrl* tree, const wxTreeItemId& item) {
  std::vector<std::string> out;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
    out.push_back(std::string(tree->GetItemText(c).utf8_str()));
    for (const std::string& s : labels_of(tree, c)) out.push_back(s);
  }
  return out;
}

bool has_label_starting(const std::vector<std::string>& labels, const std::string& prefix) {
  for (const std::string& l : labels)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

void send_udp_to_loopback(int count) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(39999);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char payload[] = "quarvex run control";
  for (int i = 0; i < count; ++i)
    sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

// Searches that find something in the trees LanFrames builds: the command, the text typed, the pane and
// the start of the label of the item selected.
struct FoundSearch {
  int command;
  const char* text;
  int pane;
  const char* label_prefix;
};
const FoundSearch kFoundSearches[] = {
    {cmd::kSearchIp, "10.20.0.9", 1, "10.20.0.9"},
    {cmd::kSearchMac, "02:BB:00:00:00:02", 2, "02:bb:00:00:00:02"},  // MAC texts ignore case
    {cmd::kSearchProtocol, "udp", 0, "UDP"},                        // so do protocol labels
};

class RunControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    setenv("WIRESHARK_CONFIG_DIR", (dir_.path() / "wireshark").c_str(), 1);
    ASSERT_TRUE(allocate_packet_ring(5000));
    reset_packet_ring_and_counters();  // what an earlier test counted
    g_selected_node = nullptr;
    reset_tool_menu_for_tests();
    saved_popup_ = CNetTreeCtrl::popup;
    saved_launch_ = CNetTreeCtrl::launch;
    g_project = create_project();
    install_engine_message_handler();
    g_service_thread = new CServiceThread;
    g_service_thread->Create(true, false);
    project_sheet_runner() = [this](wxWindow*, int page) {
      sheet_pages_.push_back(page);
      Configure(g_project);
      return sheet_answer_;
    };
    config_ = std::make_unique<wxFileConfig>(wxS("Quarvex"), wxS("KESTRAVOL"),
                                             wxString::FromUTF8((dir_.path() / "q.conf").c_str()), wxEmptyString,
                                             wxCONFIG_USE_LOCAL_FILE);
    FrameServices services = default_frame_services();
    services.steady_now = [this] { return clock_; };
    frame_ = new CMainFrame(config_.get(), &history_, services,
                            {install_.conf() / "system.cfg", install_.conf() / "tooltips.cfg",
                             install_.conf() / "configbutton.cfg"});
    frame_->CreateListWindows();
    frame_->ActivateChildWindow(0);
    frame_->SetSize(wxSize(1200, 800));
    frame_->Show();
    gui_test::WaitShown(frame_);
    frame_->run_control().file_dialog = [this](wxWindow*, const wxString& title, bool save, const wxString& folder,
                                               const wxString& initial, std::string* path) {
      dialogs_.push_back(std::string(title.utf8_str()) + "|" + (save ? "save" : "open") + "|" +
                         std::string(initial.utf8_str()));
      dialog_folders_.push_back(folder.utf8_string());
      if (dialog_answers_.empty()) return false;
      *path = dialog_answers_.front();
      dialog_answers_.pop_front();
      return true;
    };
  }

  void TearDown() override {
    // Pumping: a worker may be waiting for a message box.
    wait_for_service_command(g_service_thread->PostCommand(kCommandStopCapture, "", ""), 30000ms);
    frame_->Destroy();
    gui_test::PumpUntil([] { return g_main_frame == nullptr; });
    g_service_thread->Shutdown();
    g_service_thread->Join();
    delete g_service_thread;
    g_service_thread = nullptr;
    set_message_handler({});
    project_sheet_runner() = saved_sheet_runner_;
    CSearchDlg::test_show = nullptr;
    // Handlers a test set may capture its locals: none outlives the test.
    CNetTreeCtrl::popup = saved_popup_;
    CNetTreeCtrl::launch = saved_launch_;
    g_selected_node = nullptr;
    reset_tool_menu_for_tests();
  }

  static void Configure(ProjectInfo* p) {
    std::strcpy(p->name, "测试工程");
    std::strcpy(p->number, "T-1");
    std::strcpy(p->device, "lo");
    p->realtime_analysis = 1;
    p->promiscuous = 0;
  }

  std::vector<std::string> Labels(int pane) {
    CNetTreeCtrl* tree = frame_->workspace_bar(pane)->tree();
    return labels_of(tree, tree->GetRootItem());
  }

  void Tick() { frame_->OnTick(0); }

  // Feeds frames through the engine's intake, as the capture thread does.
  void Feed(const std::vector<testsupport::Bytes>& frames) {
    for (const testsupport::Bytes& f : frames) {
      CaptureHeader header{1700000000, 0, static_cast<uint32_t>(f.size()), static_cast<uint32_t>(f.size())};
      handle_captured_packet(nullptr, &header, f.data());
    }
  }

  static std::vector<testsupport::Bytes> LanFrames() {
    using testsupport::FrameBuilder;
    return {FrameBuilder().ethernet(0x0800, "02:aa:00:00:00:01", "02:bb:00:00:00:02")
                .ipv4("10.20.0.5", "10.20.0.9", 17).udp(40000, 5000).text("hello").build(),
            FrameBuilder().ethernet(0x0800, "02:bb:00:00:00:02", "02:aa:00:00:00:01")
                .ipv4("10.20.0.9", "10.20.0.5", 6).tcp(80, 40001).text("world").build()};
  }

  void AnswerSearch(const std::string& text) {
    CSearchDlg::test_show = [text](CSearchDlg& d) {
      d.edit()->ChangeValue(wxString::FromUTF8(text.c_str()));
      d.OnOK();
      return d.GetReturnCode();
    };
  }

  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  std::unique_ptr<wxFileConfig> config_;
  wxFileHistory history_{4, cmd::kRecentFirst};
  CMainFrame* frame_ = nullptr;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
  ProjectSheetRunner saved_sheet_runner_ = project_sheet_runner();
  std::vector<int> sheet_pages_;
  bool sheet_answer_ = true;
  std::vector<std::string> dialogs_;
  std::vector<std::string> dialog_folders_;
  std::deque<std::string> dialog_answers_;
  decltype(CNetTreeCtrl::popup) saved_popup_;
  decltype(CNetTreeCtrl::launch) saved_launch_;
};

// A capture that ended by itself (its adapter went away: the engine withdrew the live handle, took the
// capture thread down and said why) ends the run; one whose live handle is still open goes on.
TEST_F(RunControlTest, ACaptureThatEndedByItselfEndsTheRun) {
  struct Row {
    bool live_open;
    bool run_goes_on;
  };
  for (const Row& row : {Row{true, true}, Row{false, false}}) {
    SCOPED_TRACE(row.live_open ? "live handle open" : "capture ended by itself");
    ASSERT_FALSE(g_service_thread->HasCaptureThread());
    g_project->start_time = 1700000000;
    RunControl& run = frame_->run_control();
    run.run_started = clock_;
    run.live_seen = true;
    if (row.live_open) publish_live_capture(DLT_EN10MB, 65535);
    Tick();
    withdraw_live_capture();
    EXPECT_EQ(g_project->start_time != 0, row.run_goes_on);
    EXPECT_EQ(run.run_started.has_value(), row.run_goes_on);
    ASSERT_TRUE(gui_test::PumpUntil([] { return !g_service_thread->HasCaptureThread(); }, 10000));
    g_project->start_time = 0;
    run.run_started.reset();
  }
}

TEST_F(RunControlTest, LiveCaptureOnLoopbackFillsTheTreesAndTheProjectSurvivesSaveAndReopen) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
  testsupport::Watchdog watchdog(90s, "live capture on lo");
  // A new project: nothing asked; start shows the sheet first and its OK configures the project.
  EXPECT_TRUE(frame_->RunCommand(cmd::kStartCapture));
  EXPECT_EQ(sheet_pages_, std::vector<int>{0});
  EXPECT_EQ(g_project->unconfigured, 0);
  EXPECT_TRUE(frame_->run_control().modified);
  EXPECT_NE(g_project->start_time, 0);
  ASSERT_TRUE(gui_test::PumpUntil([] { return live_capture_open(); }, 10000));

  ASSERT_TRUE(gui_test::PumpUntil(
      [&] {
        send_udp_to_loopback(3);
        return has_label_starting(Labels(1), "127.0.0.1") && !Labels(0).empty() && !Labels(2).empty();
      },
      20000));
  frame_->DrainTreeOps();
  std::vector<std::string> protocols = Labels(0), ips = Labels(1), macs = Labels(2);
  EXPECT_TRUE(has_label_starting(protocols, "Ethernet") || has_label_starting(protocols, "IP")) << protocols[0];
  EXPECT_TRUE(has_label_starting(macs, "00:00:00:00:00:00")) << macs[0];
  // Group items carry the count of their children.
  bool counted = false;
  for (const std::string& l : ips) counted |= l.size() > 3 && l.back() == ')' && l.find('(') != std::string::npos;
  EXPECT_TRUE(counted);

  // The run-status row of the running project.
  Tick();
  COutputBar* out = frame_->output_bar();
  ASSERT_TRUE(out->has_status_row());
  EXPECT_EQ(out->StatusCell(0), "测试工程");
  EXPECT_EQ(out->StatusCell(1), "SN:T-1");
  EXPECT_NE(out->StatusCell(2), "0");
  EXPECT_EQ(out->StatusCell(6), "无");
  EXPECT_NE(out->StatusCell(7), "0");

  // Stop: confirmed by the service thread; the statistics stay.
  EXPECT_TRUE(frame_->RunCommand(cmd::kStopCapture));
  EXPECT_EQ(g_project->start_time, 0);
  ASSERT_TRUE(gui_test::PumpUntil([] { return !g_service_thread->HasCaptureThread(); }, 10000));
  EXPECT_FALSE(Labels(1).empty());

  // Save: the dialog is preset with the project's name; the ".kvx" is added.
  std::string path = (dir_.path() / "lo-run").string();
  dialog_answers_.push_back(path);
  EXPECT_TRUE(frame_->RunCommand(cmd::kSaveProject));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0], "保存工程配置文件|save|测试工程");
  EXPECT_EQ(frame_->run_control().project_path, path + ".kvx");
  EXPECT_FALSE(frame_->run_control().modified);

  // Close: one confirmation (the project is saved, so no save question); everything emptied.
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  EXPECT_TRUE(frame_->RunCommand(cmd::kCloseProject));
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "您确定要关闭当前正在运行的工程吗？");
  EXPECT_EQ(g_project->unconfigured, 1);
  EXPECT_TRUE(frame_->run_control().project_path.empty());
  EXPECT_TRUE(Labels(0).empty() && Labels(1).empty() && Labels(2).empty());
  EXPECT_EQ(g_packet_count.load(), 0u);
  EXPECT_FALSE(out->has_status_row());

  // Reopen: the same settings, the path remembered and listed first among the recent files.
  gui_test::ClearMessageBoxes();
  sheet_pages_.clear();
  sheet_answer_ = false;
  frame_->OpenProject(path + ".kvx");
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  EXPECT_STREQ(g_project->name, "测试工程");
  EXPECT_STREQ(g_project->number, "T-1");
  EXPECT_STREQ(g_project->device, "lo");
  EXPECT_EQ(g_project->unconfigured, 0);
  EXPECT_EQ(g_project->start_time, 0);
  EXPECT_EQ(frame_->run_control().project_path, path + ".kvx");
  ASSERT_GE(history_.GetCount(), 1u);
  EXPECT_EQ(std::string(history_.GetHistoryFile(0).utf8_str()), path + ".kvx");
  EXPECT_EQ(sheet_pages_, std::vector<int>{0});
}

// Only the sheet that the capture start (or the replay) opens for an unconfigured project configures it.
// Accepting the sheet of 建立工程 or of a settings command marks the project modified and nothing more:
// the start still shows the project page first, and a project saved so is saved unconfigured.
TEST_F(RunControlTest, OnlyTheSheetOfTheStartConfiguresTheProject) {
  struct Row {
    int command;
    int page;
  };
  const Row rows[] = {{cmd::kNewProject, 0},
                      {cmd::kProjectSettings, 0},
                      {cmd::kNetCardSettings, 1},
                      {cmd::kFilterSettings, 2},
                      {cmd::kNetworkSettings, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    frame_->run_control().modified = false;
    ASSERT_TRUE(frame_->RunCommand(cmd::kCloseProject));  // a fresh project: nothing asked
    ASSERT_EQ(g_project->unconfigured, 1);
    sheet_pages_.clear();
    sheet_answer_ = true;
    EXPECT_TRUE(frame_->RunCommand(row.command));
    EXPECT_EQ(sheet_pages_, std::vector<int>{row.page});
    EXPECT_EQ(g_project->unconfigured, 1);
    EXPECT_TRUE(frame_->run_control().modified);
    // The start shows the project page first; cancelled, nothing starts.
    sheet_answer_ = false;
    EXPECT_TRUE(frame_->RunCommand(cmd::kStartCapture));
    EXPECT_EQ(sheet_pages_, (std::vector<int>{row.page, 0}));
    EXPECT_EQ(g_project->start_time, 0);
    EXPECT_EQ(g_project->unconfigured, 1);
  }
  EXPECT_TRUE(gui_test::MessageBoxes().empty());

  // Saved and opened again, the project is still unconfigured: its start shows the sheet again.
  const std::string path = (dir_.path() / "planned").string();
  dialog_answers_.push_back(path);
  EXPECT_TRUE(frame_->RunCommand(cmd::kSaveProject));
  EXPECT_FALSE(frame_->run_control().modified);
  sheet_pages_.clear();
  frame_->OpenProject(path + ".kvx");  // unconfigured: no question
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  EXPECT_EQ(frame_->run_control().project_path, path + ".kvx");
  EXPECT_EQ(g_project->unconfigured, 1);
  EXPECT_TRUE(frame_->RunCommand(cmd::kStartCapture));
  EXPECT_EQ(sheet_pages_, (std::vector<int>{0, 0}));  // the open's sheet, then the start's
  EXPECT_EQ(g_project->start_time, 0);
}

// 打开工程 closes the current project before the operator picks the file: the save question comes before
// the file dialog, and a cancelled pick leaves a fresh default project.
TEST_F(RunControlTest, OpenClosesTheProjectBeforeTheFileIsPicked) {
  Configure(g_project);
  g_project->unconfigured = 0;
  RunControl& run = frame_->run_control();
  run.modified = true;
  run.project_path = (dir_.path() / "old.kvx").string();
  const std::unique_ptr<ProjectInfo> fresh(create_project());
  size_t boxes_at_pick = 0;
  int unconfigured_at_pick = -1;
  std::string name_at_pick;
  run.file_dialog = [&](wxWindow*, const wxString&, bool, const wxString&, const wxString&, std::string*) {
    boxes_at_pick = gui_test::MessageBoxes().size();
    unconfigured_at_pick = g_project->unconfigured;
    name_at_pick = g_project->name;
    return false;  // cancelled
  };
  gui_test::QueueAnswer(wxID_YES);  // "打开工程，会关闭当前正在运行工程，你是否要继续？"
  gui_test::QueueAnswer(wxID_NO);   // "是否要保存当前的工程[…]？"
  EXPECT_TRUE(frame_->RunCommand(cmd::kOpenProject));
  ASSERT_EQ(gui_test::MessageBoxes().size(), 2u);
  EXPECT_EQ(gui_test::MessageBoxes()[1].message, "是否要保存当前的工程[" + (dir_.path() / "old.kvx").string() + "]？");
  EXPECT_EQ(boxes_at_pick, 2u);
  EXPECT_EQ(unconfigured_at_pick, 1);
  EXPECT_EQ(name_at_pick, fresh->name);
  EXPECT_STREQ(g_project->name, fresh->name);
  EXPECT_STREQ(g_project->number, fresh->number);
  EXPECT_STREQ(g_project->device, fresh->device);
  EXPECT_EQ(g_project->unconfigured, 1);
  EXPECT_TRUE(run.project_path.empty());
  EXPECT_FALSE(run.modified);
  EXPECT_TRUE(sheet_pages_.empty());
}

TEST_F(RunControlTest, ASaveWritesNoStatusTextAndTheFileDialogsStartWhereTheLastProjectWasSaved) {
  Configure(g_project);
  // Nothing saved yet: the operator's home folder, not the program's.
  dialog_answers_.push_back((dir_.path() / "projects" / "first").string());
  std::filesystem::create_directories(dir_.path() / "projects");
  EXPECT_TRUE(frame_->RunCommand(cmd::kSaveProject));
  ASSERT_EQ(dialog_folders_.size(), 1u);
  EXPECT_EQ(dialog_folders_[0], wxGetHomeDir().utf8_string());
  const std::string saved = (dir_.path() / "projects" / "first.kvx").string();
  EXPECT_EQ(frame_->run_control().project_path, saved);
  // The save says nothing: no box, and no text in the status bar.
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0).utf8_string().find("保存工程文件"), std::string::npos)
      << frame_->GetStatusBar()->GetStatusText(0).utf8_string();
  EXPECT_TRUE(gui_test::MessageBoxes().empty());

  // Save as starts beside the current file, with its name.
  EXPECT_TRUE(frame_->RunCommand(cmd::kSaveProjectAs));  // cancelled
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1], "工程配置文件另存为...|save|" + saved);
  EXPECT_EQ(dialog_folders_[1], (dir_.path() / "projects").string());

  // The open dialog starts in that folder, and so does the next program (the folder is in the settings).
  EXPECT_TRUE(frame_->RunCommand(cmd::kOpenProject));  // unconfigured: nothing asked; cancelled
  ASSERT_EQ(dialog_folders_.size(), 3u);
  EXPECT_EQ(dialog_folders_[2], (dir_.path() / "projects").string());
  wxFileConfig again(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8((dir_.path() / "q.conf").c_str()),
                     wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  EXPECT_EQ(last_project_folder(&again), (dir_.path() / "projects").string());
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

TEST_F(RunControlTest, ATimedRunStopsItselfOnTheSteadyClock) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
  testsupport::Watchdog watchdog(60s, "timed run");
  Configure(g_project);
  g_project->unconfigured = 0;
  g_project->duration = 600;
  frame_->OnStartCapture();
  ASSERT_TRUE(gui_test::PumpUntil([] { return live_capture_open(); }, 10000));
  struct Step {
    int seconds;
    const char* cell;
    bool running;
  } steps[] = {
      {300, "测试工程(进度:300/600秒)", true},
      {600, "测试工程(已完成)", true},
      {601, "测试工程", false},  // more than the duration: stopped by the tick
  };
  const auto start = clock_;
  for (const Step& s : steps) {
    clock_ = start + std::chrono::seconds(s.seconds);
    Tick();
    EXPECT_EQ(frame_->output_bar()->StatusCell(0), s.cell) << s.seconds;
    EXPECT_EQ(g_project->start_time != 0, s.running) << s.seconds;
  }
  EXPECT_TRUE(gui_test::PumpUntil([] { return !g_service_thread->HasCaptureThread(); }, 10000));
}

TEST_F(RunControlTest, AnAdapterThatCannotOpenIsReportedAndEndsTheRun) {
  testsupport::Watchdog watchdog(60s, "failed open");
  Configure(g_project);
  std::strcpy(g_project->device, "qvnone0");
  g_project->unconfigured = 0;
  frame_->OnStartCapture();
  EXPECT_NE(g_project->start_time, 0);
  // The engine's reason reaches the operator through the GUI thread.
  ASSERT_TRUE(gui_test::PumpUntil([] {
    for (const auto& box : gui_test::MessageBoxes())
      if (box.message.find("网卡[qvnone0]") != std::string::npos) return true;
    return false;
  }, 10000));
  ASSERT_TRUE(gui_test::PumpUntil([] { return pending_engine_messages() == 0; }));
  Tick();
  EXPECT_NE(g_project->start_time, 0);  // within the grace
  clock_ += kCaptureOpenGrace;
  Tick();
  EXPECT_EQ(g_project->start_time, 0);
  EXPECT_TRUE(gui_test::PumpUntil([] { return !g_service_thread->HasCaptureThread(); }, 10000));
}

// The helper compiles the filter before it opens the adapter, which a long filter makes take a while: a run
// whose capture is still preparing its adapter is no failed run, however long that takes.
TEST_F(RunControlTest, ARunWhoseCaptureIsStillPreparingItsAdapterGoesOn) {
  testsupport::Watchdog watchdog(60s, "preparing capture");
  struct Helper {
    Helper() { set_capture_helper_path(FAKE_CAPTURE_HELPER); }
    ~Helper() { set_capture_helper_path({}); }
  } helper;
  Configure(g_project);
  std::strcpy(g_project->device, "qvslow");  // the stand-in stays preparing until the stop
  g_project->unconfigured = 0;
  frame_->OnStartCapture();
  ASSERT_TRUE(gui_test::PumpUntil([] { return capture_helper_pid() > 0 && live_capture_preparing(); }, 10000));
  Tick();
  clock_ += kCaptureOpenGrace * 10;
  Tick();
  EXPECT_NE(g_project->start_time, 0);
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  frame_->OnStopCapture();
  EXPECT_TRUE(gui_test::PumpUntil([] { return !g_service_thread->HasCaptureThread(); }, 10000));
  EXPECT_FALSE(live_capture_preparing());
}

TEST_F(RunControlTest, StatusRowIsBuiltOnlyForAConfiguredProject) {
  Tick();
  EXPECT_FALSE(frame_->output_bar()->has_status_row());  // a new project shows an empty status tab
  Configure(g_project);
  g_project->unconfigured = 0;
  g_project->ip_node_limit = 1;
  Feed(LanFrames());
  Tick();
  COutputBar* out = frame_->output_bar();
  ASSERT_TRUE(out->has_status_row());
  const char* expected[] = {"测试工程", "SN:T-1", "2", "2", nullptr, "0字节", "无", "1", nullptr};
  for (int c = 0; c < kRunStatusColumns; ++c)
    if (expected[c]) {
      EXPECT_EQ(out->StatusCell(c), expected[c]) << c;
    }
  EXPECT_NE(out->StatusCell(4).find("字节"), std::string::npos);
}

TEST_F(RunControlTest, SearchesFindAnIpAMacAndAProtocolAndSayWhenNot) {
  Configure(g_project);
  g_project->unconfigured = 0;
  Feed(LanFrames());
  for (const FoundSearch& c : kFoundSearches) {
    AnswerSearch(c.text);
    g_selected_node = nullptr;
    frame_->ToggleTreePane(c.pane);  // hidden: the search shows it again
    ASSERT_FALSE(frame_->IsTreePaneVisible(c.pane));
    EXPECT_TRUE(frame_->RunCommand(c.command));
    CNetTreeCtrl* tree = frame_->workspace_bar(c.pane)->tree();
    wxTreeItemId selected = tree->GetSelection();
    ASSERT_TRUE(selected.IsOk()) << c.text;
    EXPECT_EQ(std::string(tree->GetItemText(selected).utf8_str()).rfind(c.label_prefix, 0), 0u) << c.text;
    EXPECT_EQ(g_selected_node, tree->NodeOf(selected));
    EXPECT_TRUE(frame_->IsTreePaneVisible(c.pane));
  }
  EXPECT_TRUE(gui_test::MessageBoxes().empty());

  struct Miss {
    int command;
    const char* text;
    const char* message;
  } misses[] = {
      {cmd::kSearchIp, "10.99.0.1", "没有找到IP地址:10.99.0.1"},
      {cmd::kSearchMac, "02:cc:00:00:00:09", "没有找到Mac地址:02:cc:00:00:00:09"},
      {cmd::kSearchProtocol, "SCTP", "没有找到协议:SCTP"},
  };
  for (const Miss& m : misses) {
    gui_test::ClearMessageBoxes();
    AnswerSearch(m.text);
    frame_->RunCommand(m.command);
    ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
    EXPECT_EQ(gui_test::MessageBoxes()[0].message, m.message);
    EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "警告");
  }
}

// A search applies no more of the waiting tree operations than its node's item needs, and none queued
// after it began: during a flood of new hosts the capture never stops queuing. Here every expansion the
// search applies makes the "capture" queue another node, its child and its expansion, as long as anyone
// takes them (a bound keeps a faulty drain finite).
TEST_F(RunControlTest, ASearchDuringAFloodOfNewNodesReturns) {
  Configure(g_project);
  g_project->unconfigured = 0;
  Feed(LanFrames());
  constexpr int kMostRounds = 1000;
  TreeOpQueue& ops = frame_->run_control().tree_ops;
  CNetTreeCtrl* protocols = frame_->workspace_bar(0)->tree();
  std::deque<AnalysisNode> nodes;
  bool flooding = false;
  int rounds = 0;
  auto queue_round = [&] {
    const std::string name = "flood" + std::to_string(++rounds);
    AnalysisNode& parent = nodes.emplace_back(kNodeProtocol, name.c_str(), nullptr, nullptr);
    AnalysisNode& child = nodes.emplace_back(kNodeProtocol, (name + ".1").c_str(), &parent, nullptr);
    ops.NewTreeNode(analysis_generation(), TreeKind::kProtocol, &parent, nullptr, name.c_str(), 1);
    ops.NewTreeNode(analysis_generation(), TreeKind::kProtocol, &child, &parent, child.name, 1);
    ops.ExpandNode(analysis_generation(), TreeKind::kProtocol, &parent);
  };
  auto on_expanded = [&](wxTreeEvent& event) {
    event.Skip();
    if (flooding && rounds < kMostRounds) queue_round();
  };
  protocols->Bind(wxEVT_TREE_ITEM_EXPANDED, on_expanded);
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    protocols->Unbind(wxEVT_TREE_ITEM_EXPANDED, on_expanded);
    frame_->ResetAll(true);  // the items and the waiting operations go before the nodes do
  }};
  for (const FoundSearch& row : kFoundSearches) {
    SCOPED_TRACE(row.text);
    flooding = true;
    queue_round();  // the flood is under way when the search begins
    AnswerSearch(row.text);
    EXPECT_TRUE(frame_->RunCommand(row.command));
    flooding = false;
    EXPECT_LT(rounds, kMostRounds);
    EXPECT_GT(ops.pending(), 0u);  // what came meanwhile waits for the timer
    CNetTreeCtrl* tree = frame_->workspace_bar(row.pane)->tree();
    ASSERT_TRUE(tree->GetSelection().IsOk());
    EXPECT_EQ(tree->GetItemText(tree->GetSelection()).utf8_string().rfind(row.label_prefix, 0), 0u);
    frame_->DrainTreeOps();
  }
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

// A search, or an alert list's find, whose item is highlighted already in its own tree (another tree's item
// was chosen since) makes its node the current one again: the lists show what was found.
TEST_F(RunControlTest, AFindMakesItsNodeCurrentWhenItsItemIsHighlightedAlready) {
  Configure(g_project);
  g_project->unconfigured = 0;
  Feed(LanFrames());
  frame_->DrainTreeOps();
  struct Find {
    const char* what;
    int pane;
    const char* label;  // of the item found
    std::function<bool()> run;
  };
  auto search = [this](int command, const char* text) {
    return [this, command, text] {
      AnswerSearch(text);
      return frame_->RunCommand(command);
    };
  };
  const Find finds[] = {
      {"搜索IP地址", 1, "10.20.0.9", search(cmd::kSearchIp, "10.20.0.9")},
      {"搜索MAC地址", 2, "02:bb:00:00:00:02", search(cmd::kSearchMac, "02:bb:00:00:00:02")},
      {"搜索协议", 0, "UDP", search(cmd::kSearchProtocol, "udp")},
      {"an alert list's find of an address", 1, "10.20.0.9",
       [] { return g_list_services.find_node(TreeKind::kIp, "10.20.0.9"); }},
      {"an alert list's find of a protocol", 0, "UDP", [] { return g_list_services.find_protocol_item("udp"); }},
  };
  for (const Find& f : finds) {
    SCOPED_TRACE(f.what);
    CNetTreeCtrl* tree = frame_->workspace_bar(f.pane)->tree();
    tree->ExpandAll();
    const wxTreeItemId item = find_tree_item_in_roots(tree, f.label);
    ASSERT_TRUE(item.IsOk());
    tree->SelectItem(item);  // chosen as a click chooses
    tree->OnItemClicked(item);
    AnalysisNode* found = tree->NodeOf(item);
    ASSERT_EQ(g_selected_node, found);
    // Another tree's item is chosen: the lists show its node.
    CNetTreeCtrl* other = frame_->workspace_bar((f.pane + 1) % 3)->tree();
    const wxTreeItemId elsewhere = other->TopItems().back();
    other->SelectItem(elsewhere);
    other->OnItemClicked(elsewhere);
    ASSERT_NE(g_selected_node, found);
    ASSERT_EQ(tree->GetSelection(), item);  // still highlighted in its own tree
    EXPECT_TRUE(f.run());
    EXPECT_EQ(tree->GetSelection(), item);
    EXPECT_EQ(g_selected_node, found);
  }
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

TEST_F(RunControlTest, TheProtocolSearchLooksUnderEveryRoot) {
  // Two top-level protocol items; the wanted one lies below the second.
  AnalysisNode ethernet(kNodeProtocol, "Ethernet", nullptr, nullptr), llc(kNodeProtocol, "LLC", nullptr, nullptr),
      stp(kNodeProtocol, "STP", &llc, nullptr);
  TreeOpQueue& ops = frame_->run_control().tree_ops;
  ops.NewTreeNode(analysis_generation(), TreeKind::kProtocol, &ethernet, nullptr, "Ethernet", 1);
  ops.NewTreeNode(analysis_generation(), TreeKind::kProtocol, &llc, nullptr, "LLC", 1);
  ops.NewTreeNode(analysis_generation(), TreeKind::kProtocol, &stp, &llc, "STP", 1);
  frame_->DrainTreeOps();
  ASSERT_EQ(frame_->workspace_bar(0)->tree()->TopItems().size(), 2u);
  AnswerSearch("stp");
  frame_->RunCommand(cmd::kSearchProtocol);
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  CNetTreeCtrl* tree = frame_->workspace_bar(0)->tree();
  ASSERT_TRUE(tree->GetSelection().IsOk());
  EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "STP");
  EXPECT_EQ(g_selected_node, &stp);
  // The items go before the nodes do.
  frame_->workspace_bar(0)->DeleteAll();
  g_selected_node = nullptr;
}

TEST_F(RunControlTest, TreeOperationsQueuedBeforeAResetAreDropped) {
  Configure(g_project);
  g_project->unconfigured = 0;
  Feed(LanFrames());  // queued, not yet applied
  ASSERT_GT(frame_->run_control().tree_ops.pending(), 0u);
  frame_->ResetAll(true);  // frees the nodes those operations name
  frame_->DrainTreeOps();
  EXPECT_TRUE(Labels(0).empty() && Labels(1).empty() && Labels(2).empty());
  // An operation of an old generation that arrives late is dropped as well.
  frame_->run_control().tree_ops.NewTreeNode(analysis_generation() - 1, TreeKind::kIp,
                                             reinterpret_cast<AnalysisNode*>(0x40), nullptr, "stale", 3);
  frame_->DrainTreeOps();
  EXPECT_TRUE(Labels(1).empty());
  // The next packets build the trees again.
  Feed(LanFrames());
  frame_->DrainTreeOps();
  EXPECT_TRUE(has_label_starting(Labels(1), "10.20.0.5") || !Labels(1).empty());
}

TEST_F(RunControlTest, ReachingTheAnalysisMemoryBudgetIsOneLineInTheOutputPane) {
  Configure(g_project);
  g_project->unconfigured = 0;
  COutputBar* out = frame_->output_bar();
  EXPECT_EQ(out->notice(), "");
  set_analysis_memory_budget(analysis_memory_used() + 1);  // reached with the first node
  Feed(LanFrames());
  Feed(LanFrames());
  frame_->DrainTreeOps();
  const std::string line = analysis_memory_notice_text(analysis_memory_budget());
  EXPECT_EQ(out->notice(), line);
  EXPECT_NE(line.find("内存"), std::string::npos);
  set_analysis_memory_budget(0);
  frame_->ResetAll(true);  // a new run may make nodes again: the line goes
  EXPECT_EQ(out->notice(), "");
}

// Every node of the engine's trees has its item, below its parent's item and in the order the nodes were
// made, with the label the analysis gives it; no tree holds an item twice.
void ExpectEveryNodeHasItsItem(CMainFrame* frame) {
  std::lock_guard<std::mutex> lock(analysis_lock());
  int32_t per_tree[3] = {0, 0, 0};
  int32_t missing = 0, wrong_label = 0, wrong_place = 0;
  for (int32_t i = 0; i < g_node_list.count(); ++i) {
    const AnalysisNode* node = g_node_list.at(i);
    const int pane = node->kind == kNodeIp ? 1 : node->kind == kNodeMac ? 2 : 0;
    ++per_tree[pane];
    if (!node->tree_item) {
      ++missing;
      continue;
    }
    CNetTreeCtrl* tree = frame->workspace_bar(pane)->tree();
    const wxTreeItemId item(node->tree_item);
    if (tree->GetItemText(item).utf8_string() != node_label(node)) ++wrong_label;
    const wxTreeItemId parent = node->parent ? wxTreeItemId(node->parent->tree_item) : tree->GetRootItem();
    if (tree->GetItemParent(item) != parent) ++wrong_place;
    // The children's items in the order of the node's children.
    std::vector<const AnalysisNode*> shown;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
      shown.push_back(tree->NodeOf(c));
    std::vector<const AnalysisNode*> made;
    for (const AnalysisNode* child : node->children.items<AnalysisNode>()) made.push_back(child);
    if (shown != made) ++wrong_place;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(wrong_label, 0);
  EXPECT_EQ(wrong_place, 0);
  for (int pane = 0; pane < 3; ++pane) {
    CNetTreeCtrl* tree = frame->workspace_bar(pane)->tree();
    EXPECT_EQ(static_cast<int32_t>(tree->GetCount()), per_tree[pane]) << "pane " << pane;
  }
}

// A flood of new hosts far past what the queue holds, while the window takes no operation for most of it
// and then takes them at its own pace: every address gets its item, with the label it would have had
// (location levels counting their children, names learned from DNS answers), and the expansions the
// queue could not hold are made. A reset in the middle of the repair drops it.
TEST_F(RunControlTest, EveryNodeGetsItsItemWhateverTheFlood) {
  Configure(g_project);
  g_project->unconfigured = 0;
  g_project->ip_node_limit = 1000000;
  std::vector<IpLocationEntry> places(2);
  places[0].start = ip_text_to_number("8.8.0.0");
  places[0].end = ip_text_to_number("8.8.255.255");
  places[0].country = "^美国";
  places[1].start = ip_text_to_number("20.0.0.0");
  places[1].end = ip_text_to_number("20.0.255.255");
  places[1].country = "中国";
  places[1].area = "北京";
  std::vector<uint8_t> db;
  ASSERT_TRUE(build_ip_database(places, &db));
  const std::filesystem::path db_path = dir_.path() / "places.dat";
  std::ofstream(db_path, std::ios::binary).write(reinterpret_cast<const char*>(db.data()), db.size());
  ASSERT_EQ(open_ip_database(db_path.c_str()), 0);
  struct CloseDb {
    ~CloseDb() { close_ip_database(); }
  } close_db;

  using testsupport::DnsBuilder;
  using testsupport::FrameBuilder;
  auto host = [](int i) {
    const char* prefixes[3] = {"20.0.", "8.8.", "30.1."};
    return prefixes[i % 3] + std::to_string(i / 3 / 250) + "." + std::to_string(i / 3 % 250 + 1);
  };
  auto frames_of = [&](int first, int last) {
    std::vector<testsupport::Bytes> frames;
    for (int i = first; i < last; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:cc:00:00:%02x:%02x", i >> 8 & 0xff, i & 0xff);
      frames.push_back(FrameBuilder().ethernet(0x0800, mac, "02:bb:00:00:00:02")
                           .ipv4(host(i), "10.29.0.1", 17).udp(40000, 5000).text("x").build());
      if (i % 7 == 3) {  // a name learned for an address seen before
        const std::string name = "h" + std::to_string(i) + ".example";
        frames.push_back(FrameBuilder().ethernet(0x0800, "02:bb:00:00:00:02", mac)
                             .ipv4("10.29.0.1", host(i), 17).udp(53, 4000)
                             .raw(DnsBuilder(true).question(name).answer(DnsBuilder::pointer(12), 1,
                                                                         testsupport::parse_ip(host(i / 2))).build())
                             .build());
      }
    }
    return frames;
  };
  TreeOpQueue& ops = frame_->run_control().tree_ops;
  ops.set_limit(10);  // the groups' expansions do not fit
  struct Limit {
    TreeOpQueue& ops;
    ~Limit() { ops.set_limit(TreeOpQueue::kMaxPending); }
  } limit{ops};

  // The window takes nothing while the first half arrives.
  std::thread([&] { Feed(frames_of(0, 2000)); }).join();
  EXPECT_NE(ops.Overflowed(analysis_generation()), 0u);
  EXPECT_LE(ops.pending(), 10u);
  // Then it takes a little at a time while the rest arrives.
  ops.set_limit(500);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Feed(frames_of(2000, 4000));
    done = true;
  });
  while (!done) {
    frame_->DrainTreeOps(50);
    gui_test::Pump();
  }
  worker.join();
  for (int round = 0; round < 1000 && (frame_->run_control().tree_repair.active() || ops.pending() > 0 ||
                                       ops.Overflowed(analysis_generation()) != 0);
       ++round)
    frame_->DrainTreeOps(50);
  EXPECT_GT(ops.dropped(), 0u);
  EXPECT_EQ(ops.Overflowed(analysis_generation()), 0u);
  ExpectEveryNodeHasItsItem(frame_);
  // The expansions of the groups (the project's own, and 境外IP地址 and 境内IP地址 once a location came
  // below them) made while their tree overflowed.
  CNetTreeCtrl* ips = frame_->workspace_bar(1)->tree();
  for (const wxTreeItemId& top : ips->TopItems())
    EXPECT_EQ(ips->IsExpanded(top), ips->HasChildren(top)) << ips->GetItemText(top);
  EXPECT_TRUE(ips->IsExpanded(find_tree_item_in_roots(ips, "境外IP地址(1)")));
  // Names learned after the address's item was made.
  EXPECT_TRUE(has_label_starting(Labels(1), host(1) + " [h"));

  // A reset while a tree is being repaired drops the repair; the next traffic builds the trees afresh.
  ops.set_limit(100);
  std::thread([&] { Feed(frames_of(4000, 4600)); }).join();
  frame_->DrainTreeOps(10);
  ASSERT_TRUE(frame_->run_control().tree_repair.active());
  // A search meanwhile finds an address the walk has not reached yet, at once.
  gui_test::ClearMessageBoxes();
  AnswerSearch(host(4599));
  EXPECT_TRUE(frame_->RunCommand(cmd::kSearchIp));
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
  EXPECT_EQ(ips->GetItemText(ips->GetSelection()).utf8_string(), host(4599));
  EXPECT_TRUE(frame_->run_control().tree_repair.active());
  frame_->ResetAll(true);
  EXPECT_FALSE(frame_->run_control().tree_repair.active());
  frame_->DrainTreeOps();
  EXPECT_TRUE(Labels(0).empty() && Labels(1).empty() && Labels(2).empty());
  ops.set_limit(TreeOpQueue::kMaxPending);
  Feed(LanFrames());
  frame_->DrainTreeOps();
  ExpectEveryNodeHasItsItem(frame_);
  EXPECT_TRUE(has_label_starting(Labels(1), "10.20.0.9"));
}

TEST_F(RunControlTest, ACloseWhoseSaveFailsKeepsTheProject) {
  Configure(g_project);
  g_project->unconfigured = 0;
  frame_->run_control().modified = true;
  frame_->run_control().project_path = (dir_.path() / "missing-folder" / "p.kvx").string();
  ProjectInfo* before = g_project;
  gui_test::QueueAnswer(wxID_YES);  // close?
  gui_test::QueueAnswer(wxID_YES);  // save?
  frame_->OnCloseProject();
  ASSERT_EQ(gui_test::MessageBoxes().size(), 3u);
  EXPECT_EQ(gui_test::MessageBoxes()[1].message,
            "是否要保存当前的工程[" + frame_->run_control().project_path + "]？");
  EXPECT_EQ(gui_test::MessageBoxes()[2].message.rfind("保存工程文件失败{", 0), 0u);
  EXPECT_EQ(gui_test::MessageBoxes()[2].caption, "错误");
  EXPECT_EQ(g_project, before);
  EXPECT_TRUE(frame_->run_control().modified);

  // Saying no to the save gives the project up.
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  gui_test::QueueAnswer(wxID_NO);
  frame_->OnCloseProject();
  EXPECT_EQ(g_project->unconfigured, 1);
  EXPECT_FALSE(frame_->run_control().modified);
}

// A stop that the service thread does not confirm in time leaves the project as it was (its record, its
// path and its modified flag: a later exit still offers the save) and tells the operator why nothing
// happened. The service thread here never runs, so it confirms nothing; the wait is cut to nothing.
TEST_F(RunControlTest, AStopThatIsNotConfirmedKeepsTheProjectAndSaysSo) {
  struct Row {
    const char* what;
    std::function<void(CMainFrame*)> command;
  };
  const std::vector<Row> rows = {
      {"new", [](CMainFrame* f) { f->RunCommand(cmd::kNewProject); }},
      {"open", [](CMainFrame* f) { f->RunCommand(cmd::kOpenProject); }},
      {"close", [](CMainFrame* f) { f->RunCommand(cmd::kCloseProject); }},
      {"exit", [](CMainFrame* f) { f->Close(); }},
  };
  CServiceThread silent;  // never started
  CServiceThread* const working = g_service_thread;
  g_service_thread = &silent;
  RunControl& run = frame_->run_control();
  run.stop_timeout = 0ms;
  const std::string path = (dir_.path() / "kept.kvx").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Configure(g_project);
    g_project->unconfigured = 0;
    run.modified = true;
    run.project_path = path;
    ProjectInfo* const before = g_project;
    gui_test::ClearMessageBoxes();
    gui_test::QueueAnswer(wxID_YES);  // go on? / leave the program?
    gui_test::QueueAnswer(wxID_NO);   // save the project?
    row.command(frame_);
    gui_test::Pump(50);
    const auto& boxes = gui_test::MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].message, "是否要保存当前的工程[" + path + "]？");
    EXPECT_EQ(boxes[2].message, "抓包服务未能在规定时间内停止，工程未关闭。");
    EXPECT_EQ(boxes[2].caption, "提示");
    EXPECT_EQ(g_project, before);
    EXPECT_STREQ(g_project->name, "测试工程");
    EXPECT_TRUE(run.modified);
    EXPECT_EQ(run.project_path, path);
    EXPECT_EQ(g_main_frame, frame_);
    EXPECT_FALSE(frame_->IsBeingDeleted());
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(sheet_pages_.empty());
  }
  g_service_thread = working;
  run.stop_timeout = 120s;
}

// A capture thread that has not ended keeps analysing into the statistics: neither a new run nor a replay
// starts over them, and the operator is told why.
TEST_F(RunControlTest, AStartOrReplayWhoseStopIsNotConfirmedStartsNothingAndSaysSo) {
  std::vector<std::string> replayed;
  ReplayHooks replay = default_replay_hooks();
  replay.choose_file = [](wxWindow*, std::string* path) {
    *path = "/data/a.pcap";
    return true;
  };
  replay.count_packets = [](wxWindow*, const std::string&, CaptureFileSurvey* survey) {
    survey->packets = 3;
    return true;
  };
  replay.replay = [&](wxWindow*, const std::string& path, int, int) { replayed.push_back(path); };
  replay.refresh_view = [&] { replayed.push_back("refresh"); };
  struct Row {
    const char* what;
    std::function<void()> command;
    std::vector<std::string> messages;
  };
  const std::vector<Row> rows = {
      {"start", [this] { frame_->RunCommand(cmd::kStartCapture); },
       {"抓包服务未能在规定时间内停止，未开始新的捕捉。"}},
      {"replay",
       [&] {
         gui_test::QueueAnswer(wxID_YES);  // replay the file?
         run_replay_command(frame_, replay);
       },
       {"是否要对文件[/data/a.pcap]，网络包数量[3]进行回放操作？\n\n注意:网络包回放操作会清空当前所有的统计信息！",
        "抓包服务未能在规定时间内停止，工程未关闭。"}},
  };
  CServiceThread silent;  // never started
  CServiceThread* const working = g_service_thread;
  g_service_thread = &silent;
  RunControl& run = frame_->run_control();
  run.stop_timeout = 0ms;
  Configure(g_project);
  g_project->unconfigured = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_project->realtime_analysis = 0;
    gui_test::ClearMessageBoxes();
    row.command();
    gui_test::Pump(50);
    std::vector<std::string> messages;
    for (const auto& box : gui_test::MessageBoxes()) messages.push_back(box.message);
    EXPECT_EQ(messages, row.messages);
    EXPECT_EQ(gui_test::MessageBoxes().back().caption, "提示");
    EXPECT_FALSE(run.run_started.has_value());
    EXPECT_EQ(g_project->start_time, 0);
    EXPECT_EQ(g_project->realtime_analysis, 0);
    EXPECT_TRUE(replayed.empty());
  }
  gui_test::ClearMessageBoxes();
  g_service_thread = working;
  run.stop_timeout = 120s;
}

TEST_F(RunControlTest, OpenClosesTheProjectFirstAndAFailedReadLeavesAFreshProject) {
  Configure(g_project);
  g_project->unconfigured = 0;
  gui_test::QueueAnswer(wxID_YES);
  frame_->RunCommand(cmd::kOpenProject);  // the dialog is cancelled
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0], "打开工程配置文件|open|");
  EXPECT_STRNE(g_project->name, "测试工程");  // closed before the file was picked
  EXPECT_EQ(g_project->unconfigured, 1);

  std::string bad = (dir_.path() / "bad.kvx").string();
  std::ofstream(bad) << "not a project";
  Configure(g_project);
  g_project->unconfigured = 0;
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  dialog_answers_.push_back(bad);
  frame_->RunCommand(cmd::kOpenProject);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 2u);
  EXPECT_EQ(gui_test::MessageBoxes()[1].message.rfind("打开工程文件失败{", 0), 0u);
  EXPECT_EQ(g_project->unconfigured, 1);
  EXPECT_TRUE(frame_->run_control().project_path.empty());
  EXPECT_EQ(history_.GetCount(), 0u);
}

TEST_F(RunControlTest, SaveAsThenSaveWritesTheNewNameWithoutADialog) {
  Configure(g_project);
  std::string first = (dir_.path() / "a.kvx").string(), second = (dir_.path() / "b.kvx").string();
  dialog_answers_.push_back(first);
  EXPECT_TRUE(frame_->SaveProject());
  dialog_answers_.push_back(second);
  EXPECT_TRUE(frame_->SaveProjectAs());
  EXPECT_EQ(dialogs_.back(), "工程配置文件另存为...|save|" + first);
  std::filesystem::remove(second);
  EXPECT_TRUE(frame_->SaveProject());
  EXPECT_EQ(dialogs_.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(RunControlTest, SettingsDuringARunShowTheNoticeFirst) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
  Configure(g_project);
  g_project->unconfigured = 0;
  frame_->OnStartCapture();
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_service_thread->HasCaptureThread(); }, 10000));
  gui_test::ClearMessageBoxes();
  sheet_answer_ = false;
  frame_->RunCommand(cmd::kNetworkSettings);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "抓包服务或后台分析服务正在运行中,只能查看当前设置!");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "提示信息");
  EXPECT_EQ(sheet_pages_, std::vector<int>{3});
}

TEST_F(RunControlTest, RightClickOffersTheToolMenuOnAddressItemsOnly) {
  std::ofstream(install_.conf() / "menu.cfg") << "[0]\nMenuText=端口扫描\nItem=7\n[1]\nMenuText=路由\nItem=8\n";
  reset_tool_menu_for_tests();
  Configure(g_project);
  g_project->unconfigured = 0;
  frame_->ShowTreePane(1);
  // The IP pane alone on the left, so that its items and some empty space below them are in view.
  frame_->ToggleTreePane(0);
  frame_->ToggleTreePane(2);
  CNetTreeCtrl* tree = frame_->workspace_bar(1)->tree();

  std::vector<std::vector<std::string>> shown, started;
  bool selected_at_menu = false;
  bool reset_under_menu = false;
  wxTreeItemId address;
  CNetTreeCtrl::popup = [&](wxWindow*, const std::vector<std::string>& labels, const wxPoint&) {
    shown.push_back(labels);
    selected_at_menu = tree->GetSelection() == address;
    if (reset_under_menu) frame_->ResetAll(true);  // a project opened from outside: the items go
    return 1;
  };
  CNetTreeCtrl::launch = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  // A press on an address item's row: selected, menu, tool started with {program, item, project, address}
  // of the moment the menu opened.
  enum Place { kLabel, kRightOfLabel, kIndent };
  struct Row {
    const char* where;
    Place place;
    bool reset;
  };
  wxRect rect;
  for (const Row& row : {Row{"on the label", kLabel, false}, Row{"right of the label", kRightOfLabel, false},
                         Row{"in the indent", kIndent, false}, Row{"trees reset under the open menu", kLabel, true}}) {
    SCOPED_TRACE(row.where);
    Feed(LanFrames());
    frame_->DrainTreeOps();
    tree->ExpandAll();
    gui_test::Pump(100);
    address = find_tree_item_in_roots(tree, "10.20.0.9");
    ASSERT_TRUE(address.IsOk());
    ASSERT_TRUE(tree->GetBoundingRect(address, rect, true));
    wxPoint point = rect.GetPosition() + wxPoint(2, rect.height / 2);
    if (row.place == kRightOfLabel) point.x = (rect.GetRight() + tree->GetClientSize().x) / 2;
    if (row.place == kIndent) point.x = 2;  // the address lies two levels down
    int flags = 0;
    ASSERT_EQ(tree->HitTest(point, flags), address);
    EXPECT_NE(flags & (row.place == kLabel          ? wxTREE_HITTEST_ONITEMLABEL
                       : row.place == kRightOfLabel ? wxTREE_HITTEST_ONITEMRIGHT
                                                    : wxTREE_HITTEST_ONITEMINDENT),
              0);
    shown.clear();
    started.clear();
    selected_at_menu = false;
    reset_under_menu = row.reset;
    tree->OnRightDown(point);
    EXPECT_TRUE(selected_at_menu);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<std::string>{"端口扫描 [10.20.0.9]", "路由 [10.20.0.9]"}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][1], "8");
    EXPECT_EQ(started[0][2], "T-1");
    EXPECT_EQ(started[0][3], "10.20.0.9");
  }
  EXPECT_TRUE(Labels(1).empty());  // the last menu's reset did happen
  reset_under_menu = false;
  Feed(LanFrames());
  frame_->DrainTreeOps();
  tree->ExpandAll();
  gui_test::Pump(100);
  shown.clear();

  // A group item, pressed on its label and on its expand button: selected, no menu. Empty space: nothing.
  wxTreeItemId group = tree->TopItems().front();
  ASSERT_TRUE(tree->GetBoundingRect(group, rect, true));
  tree->OnRightDown(rect.GetPosition() + wxPoint(2, rect.height / 2));
  EXPECT_EQ(tree->GetSelection(), group);
  EXPECT_TRUE(shown.empty());
  wxTreeItemId opened;
  wxPoint button;
  for (const wxTreeItemId& top : tree->TopItems()) {
    wxRect row;
    if (opened.IsOk() || top == group || !tree->ItemHasChildren(top)) continue;
    if (!tree->GetBoundingRect(top, row, true)) continue;
    for (int x = 0; x < row.x && !opened.IsOk(); ++x) {
      int flags = 0;
      if (tree->HitTest(wxPoint(x, row.y + row.height / 2), flags) == top && (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
        opened = top;
        button = wxPoint(x, row.y + row.height / 2);
      }
    }
  }
  ASSERT_TRUE(opened.IsOk());
  tree->OnRightDown(button);
  EXPECT_EQ(tree->GetSelection(), opened);
  EXPECT_TRUE(tree->IsExpanded(opened));  // a right press opens and closes nothing
  EXPECT_TRUE(shown.empty());
  ASSERT_TRUE(tree->GetBoundingRect(group, rect, true));
  tree->OnRightDown(wxPoint(5, tree->GetClientSize().y - 3));
  EXPECT_EQ(tree->GetSelection(), opened);
  EXPECT_TRUE(shown.empty());

  // The file is read once per run of the program.
  std::filesystem::remove(install_.conf() / "menu.cfg");
  tree->OnRightDown(wxPoint(0, 0) + wxPoint(rect.x + 2, rect.y + rect.height / 2));
  EXPECT_EQ(tool_menu().size(), 2u);
}

// menu.cfg is read at the first right press anywhere in a tree, on an item or on empty space, and never
// before: what the file holds at that moment is the menu for the rest of the run.
TEST_F(RunControlTest, TheToolMenuIsReadAtTheFirstRightPressAnywhereInATree) {
  Configure(g_project);
  g_project->unconfigured = 0;
  Feed(LanFrames());
  frame_->DrainTreeOps();
  gui_test::Pump(100);
  std::vector<std::vector<std::string>> shown;
  CNetTreeCtrl::popup = [&](wxWindow*, const std::vector<std::string>& labels, const wxPoint&) {
    shown.push_back(labels);
    return -1;
  };
  // Written after the window was made: the start did not read it.
  std::ofstream(install_.conf() / "menu.cfg") << "[0]\nMenuText=端口扫描\nItem=7\n";
  // A right press on empty space of the protocol tree reads it.
  CNetTreeCtrl* protocols = frame_->workspace_bar(0)->tree();
  protocols->OnRightDown(wxPoint(5, protocols->GetClientSize().y - 3));
  EXPECT_TRUE(shown.empty());
  std::ofstream(install_.conf() / "menu.cfg") << "[0]\nMenuText=路由\nItem=8\n[1]\nMenuText=扫描\nItem=9\n";

  CNetTreeCtrl* tree = frame_->workspace_bar(1)->tree();
  tree->ExpandAll();
  gui_test::Pump(100);
  wxTreeItemId address = find_tree_item_in_roots(tree, "10.20.0.9");
  ASSERT_TRUE(address.IsOk());
  tree->EnsureVisible(address);  // the pane shares the left side with the other two
  gui_test::Pump(50);
  wxRect rect;
  ASSERT_TRUE(tree->GetBoundingRect(address, rect, true));
  tree->OnRightDown(rect.GetPosition() + wxPoint(2, rect.height / 2));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::vector<std::string>{"端口扫描 [10.20.0.9]"});
}

}  // namespace

namespace {

// The picture of a running capture for the documentation: written when QUARVEX_SCREENSHOT_DIR is set.
TEST_F(RunControlTest, ScreenshotOfARunningCapture) {
  const char* out = std::getenv("QUARVEX_SCREENSHOT_DIR");
  if (!out || !testsupport::running_as_root()) GTEST_SKIP() << "set QUARVEX_SCREENSHOT_DIR and run as root";
  testsupport::Watchdog watchdog(90s, "screenshot");
  Configure(g_project);
  g_project->unconfigured = 0;
  std::strcpy(g_project->name, "办公网监测");
  g_project->ip_node_limit = 65535;
  // The location database the build made beside the programs, so that public addresses are grouped.
  const std::filesystem::path locations =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "conf" / "iptable.dat";
  open_ip_database(locations.c_str());
  frame_->OnStartCapture();
  ASSERT_TRUE(gui_test::PumpUntil([] { return live_capture_open(); }, 10000));
  // Loopback traffic plus a small LAN seen through the intake, talking to a few public servers.
  for (int round = 0; round < 20; ++round) {
    send_udp_to_loopback(5);
    using testsupport::FrameBuilder;
    std::vector<testsupport::Bytes> frames;
    for (int host = 2; host < 9; ++host) {
      std::string ip = "192.168.10." + std::to_string(host);
      std::string mac = "02:51:00:00:00:0" + std::to_string(host);
      frames.push_back(FrameBuilder().ethernet(0x0800, mac, "02:51:00:00:00:01")
                           .ipv4(ip, "192.168.10.1", 6).tcp(40000 + host, 443).text("tls").build());
      frames.push_back(FrameBuilder().ethernet(0x0800, mac, "02:51:00:00:00:01")
                           .ipv4(ip, "8.8.8.8", 17).udp(50000 + host, 53).text("q").build());
    }
    for (const char* server : {"114.114.114.114", "223.5.5.5", "202.12.27.33", "193.0.14.129"})
      frames.push_back(FrameBuilder().ethernet(0x0800, "02:51:00:00:00:02", "02:51:00:00:00:01")
                           .ipv4("192.168.10.2", server, 6).tcp(41000, 443).text("tls").build());
    Feed(frames);
    gui_test::Pump(50);
  }
  frame_->DrainTreeOps();
  for (int pane = 0; pane < 3; ++pane) frame_->workspace_bar(pane)->tree()->ExpandAll();
  frame_->ShowTreePane(1);
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    g_selected_node = g_analysis_engine->FindTreeNode(g_ip_node_map, "192.168.10.2");
  }
  frame_->SelectTreeNode(1, g_selected_node);
  frame_->ActivateChildWindow(2);
  frame_->RefreshView();
  clock_ += 12s;
  Tick();
  gui_test::Pump(500);
  wxBitmap shot = gui_test::CaptureClient(frame_);
  close_ip_database();
  EXPECT_TRUE(gui_test::SavePng(shot, std::string(out) + "/running-capture.png"));
}

}  // namespace

namespace {

// A flood from a worker thread, as a capture thread delivers it. The worker never waits for the GUI: it
// delivers everything while the GUI thread handles no event at all (a wait would hang here until the
// watchdog ends the program), and again while the GUI takes the trees' operations as they come; the queue
// coalesces instead of growing with the packets, and afterwards every address has its item.
TEST_F(RunControlTest, AFloodFromTheCaptureSideNeverWaitsForTheGui) {
  testsupport::Watchdog watchdog(120s, "a flood the GUI does not take");
  Configure(g_project);
  g_project->unconfigured = 0;
  g_project->ip_node_limit = 65535;
  using testsupport::FrameBuilder;
  constexpr int kHosts = 1500, kRounds = 20;
  std::vector<testsupport::Bytes> frames;
  for (int host = 0; host < kHosts; ++host) {
    std::string ip = "10.30." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1);
    frames.push_back(FrameBuilder().ethernet(0x0800, "02:aa:00:00:00:01", "02:bb:00:00:00:02")
                         .ipv4(ip, "10.29.0.1", 17).udp(40000, 5000).text("x").build());
  }
  auto flood = [this, &frames] {
    for (int round = 0; round < kRounds; ++round) Feed(frames);
  };

  // The GUI thread sits in join(): no event, no timer, no drain until the worker is through.
  std::thread(flood).join();
  TreeOpQueue& ops = frame_->run_control().tree_ops;
  EXPECT_GT(ops.coalesced(), 0u);
  EXPECT_LT(ops.pending(), size_t(4 * kHosts));  // a few operations per node, not one per packet

  // Again while the GUI takes the operations: the worker's pace is its own, whatever the GUI does.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    flood();
    done = true;
  });
  while (!done) {
    frame_->DrainTreeOps();
    gui_test::Pump();
  }
  worker.join();
  frame_->DrainTreeOps();

  EXPECT_EQ(ops.dropped(), 0u);
  EXPECT_EQ(ops.pending(), 0u);
  int addresses = 0;
  for (const std::string& l : Labels(1)) addresses += l.rfind("10.30.", 0) == 0;
  EXPECT_EQ(addresses, kHosts);
  EXPECT_EQ(g_packet_count.load(), uint32_t(2 * kRounds * kHosts));
}

}  // namespace
