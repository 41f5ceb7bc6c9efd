// Start-up through injected loaders: the order of the steps, and the ways it ends early.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "engine/project/project.h"
#include "tests/ui/shell_fixture.h"
#include "ui/activation.h"
#include "ui/replay_command.h"
#include "ui/startup.h"
#include "ui/views/packet_list_model.h"

namespace {

// Each test gets a fresh temporary directory and a scoped install directory. The flags
// instance_free_ and ring_ok_ decide how the recording loaders answer, so a test sets them before
// calling Run.
class StartupTest : public ::testing::Test {
 protected:
  // Message boxes are cleared so that each test sees only the boxes raised by its own start-up.
  // The config folder is left for start-up to create, which lets
  // TheOperatorsSettingsFolderIsTheirsAlone check its mode; only the run folder is made here.
  void SetUp() override {
    gui_test::ClearMessageBoxes();
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "run");
  }
  // A frame left by a successful Run is destroyed, and events are pumped until g_main_frame is
  // null again, so the next test starts without a window. When Run failed, g_main_frame is already
  // null and this is skipped.
  void TearDown() override {
    if (g_main_frame) {
      g_main_frame->Destroy();
      gui_test::PumpUntil([] { return g_main_frame == nullptr; });
    }
  }

  // Every loader records its name; the engine threads also record what the window looked like then.
  StartupLoaders Recording() {
    // Every hook captures this, so the returned loaders must not outlive the fixture. Because each
    // hook appends to the same log_, the entries show the exact order in which Startup calls them.
    StartupLoaders l;
    // rec builds a hook that takes no arguments and only appends its name. Hooks that take
    // arguments are written out in full so that the argument shows in the entry, for example
    // "packet_ring 1000".
    auto rec = [this](const char* name) { return [this, name] { log_.push_back(name); }; };
    l.install_crash_handler = rec("crash_handler");
    // Logs the name it was asked about and answers instance_free_; an answer of false makes Run
    // stop right after this step.
    l.check_single_instance = [this](const std::string& name) {
      log_.push_back("single_instance " + name);
      return instance_free_;
    };
    l.prepare_name_maps = rec("name_maps");
    l.init_install_dir = rec("install_dir");
    // Answers ring_ok_. When it is false, Run ends at this step with a message that names the
    // requested count.
    l.allocate_packet_ring = [this](int32_t n) {
      log_.push_back("packet_ring " + std::to_string(n));
      return ring_ok_;
    };
    l.allocate_filtered_packets = [this](int32_t n) {
      log_.push_back("filtered_packets " + std::to_string(n));
      return true;
    };
    l.enumerate_adapters = rec("adapters");
    l.create_first_project = rec("first_project");
    // The path is logged relative to g_install_dir, so the entry reads "conf/iptable.dat" wherever
    // the temporary install directory lies.
    l.open_ip_database = [this](const std::filesystem::path& file) {
      log_.push_back("ip_database " + file.lexically_relative(g_install_dir).string());
    };
    l.set_subnet_masks = rec("subnet_masks");
    l.load_dyndomain_patterns = rec("dyndomain_patterns");
    l.load_feature_signatures = rec("feature_signatures");
    // The entry records whether the main frame already existed at this point; the order test
    // expects plain "port_names", which means this step runs before the frame is built.
    l.load_port_names = [this] { log_.push_back(g_main_frame ? "port_names after frame" : "port_names"); };
    l.load_performance_settings = rec("performance_settings");
    // Checks that the frame is shown, has eight pages in the list notebook and has the first page
    // selected. The order test therefore proves that the threads start only after the window is
    // fully built.
    l.start_engine_threads = [this] {
      bool shown = g_main_frame && g_main_frame->IsShown() && g_main_frame->list_notebook()->GetPageCount() == 8 &&
                   g_main_frame->list_notebook()->GetSelection() == 0;
      log_.push_back(shown ? "engine_threads (frame shown, overview active)" : "engine_threads (no frame)");
    };
    return l;
  }

  // dir_ is declared before install_ because install_ is built from it, and members are
  // initialised in declaration order.
  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  // Provides the services passed to Startup; its opened list records every project the program
  // opens.
  FakeEngine engine_;
  std::vector<std::string> log_;
  bool instance_free_ = true;
  bool ring_ok_ = true;
};

// MAXFRAMECOUNT=999 is below the minimum, so the capacity is clamped up to 1000. The log shows
// that 1000 went to both the ring and the filtered-packets allocation, and ring_capacity reports
// the same value.
TEST_F(StartupTest, StepsRunInOrderAndTheEngineThreadsStartLast) {
  std::ofstream(install_.conf() / "system.cfg") << "[SYSTEM]\nMAXFRAMECOUNT=999\n";
  Startup startup({}, Recording(), engine_.services());
  ASSERT_TRUE(startup.Run());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "crash_handler",
                      "single_instance {8983855B-235A-4611-B76A-B892831223F9}",
                      "name_maps",
                      "install_dir",
                      "packet_ring 1000",
                      "filtered_packets 1000",
                      "adapters",
                      "first_project",
                      "ip_database conf/iptable.dat",
                      "subnet_masks",
                      "dyndomain_patterns",
                      "feature_signatures",
                      "port_names",
                      "performance_settings",
                      "engine_threads (frame shown, overview active)",
                  }));
  // completed() holds the names of the finished steps; the last one must be the engine threads.
  EXPECT_EQ(startup.completed().back(), "engine_threads");
  ASSERT_NE(startup.frame(), nullptr);
  EXPECT_EQ(startup.frame(), g_main_frame);
  EXPECT_EQ(startup.ring_capacity(), 1000);
  // The owner of the instance lock listens for activation requests.
  EXPECT_TRUE(send_activation(""));
  // Pumping for 100 ms lets the request be handled; the empty box list shows that coming to the
  // front raises no message.
  gui_test::Pump(100);
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

// With the lock taken elsewhere, Run returns false after the single-instance step: no later step
// runs, no frame is built and no message is shown.
TEST_F(StartupTest, AnotherInstanceEndsStartUpSilently) {
  instance_free_ = false;
  Startup startup({}, Recording(), engine_.services());
  EXPECT_FALSE(startup.Run());
  EXPECT_EQ(log_, (std::vector<std::string>{"crash_handler", "single_instance {8983855B-235A-4611-B76A-B892831223F9}"}));
  EXPECT_EQ(g_main_frame, nullptr);
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

// instance_free_ is false, which would end start-up, but the TRUE argument skips the check
// entirely. Since no instance lock is held, nothing listens, and send_activation fails.
TEST_F(StartupTest, TrueArgumentSkipsTheInstanceTestAndListensForNothing) {
  instance_free_ = false;
  Startup startup({"TRUE"}, Recording(), engine_.services());
  ASSERT_TRUE(startup.Run());
  // rfind with position 0 only matches at the start, so this checks that no entry has the prefix
  // "single_instance".
  for (const auto& entry : log_) EXPECT_EQ(entry.rfind("single_instance", 0), std::string::npos);
  EXPECT_NE(g_main_frame, nullptr);
  EXPECT_FALSE(send_activation(""));
}

// Without system.cfg the capacity defaults to 20000. The failed allocation is the last logged
// step, and the only message box names that number.
TEST_F(StartupTest, RingThatCannotBeAllocatedEndsStartUpWithAMessage) {
  ring_ok_ = false;
  Startup startup({}, Recording(), engine_.services());
  EXPECT_FALSE(startup.Run());
  EXPECT_EQ(log_.back(), "packet_ring 20000");
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "错误");
  EXPECT_NE(gui_test::MessageBoxes()[0].message.find("20000"), std::string::npos);
  EXPECT_EQ(g_main_frame, nullptr);
}

TEST_F(StartupTest, TheOperatorsSettingsFolderIsTheirsAlone) {
  Startup startup({}, Recording(), engine_.services());
  ASSERT_TRUE(startup.Run());
  struct stat st;
  ASSERT_EQ(::stat((dir_.path() / "config" / "KESTRAVOL").c_str(), &st), 0);
  // Masking st_mode with 0777 drops the file-type bits; 0700 means only the owner may read, write
  // or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The program's own loaders (not the recording ones above) for the steps that prepare memory and paths.
TEST(ProgramStartupLoaders, ThePacketListsCopyGetsItsRoomForTheRingCapacity) {
  // These are the program's real hooks, not the recording ones; the ASSERT makes sure the
  // std::function is set before it is called.
  StartupLoaders loaders = default_startup_loaders();
  ASSERT_TRUE(loaders.allocate_filtered_packets);
  ASSERT_TRUE(loaders.allocate_filtered_packets(5000));
  PacketListModel packet_list;  // the first list model made takes the room
  EXPECT_GE(packet_list.room(), 5000u);
  // A second model finds no room, so the room is handed out only once.
  PacketListModel other;
  EXPECT_EQ(other.room(), 0u);
  // Releases the room so that later tests start without it.
  free_filtered_packets();
}

TEST(ProgramStartupLoaders, TheInstallStepAlsoFindsTheOperatorsSettingsFolder) {
  testsupport::TempDir dir;
  // This test has no fixture, so it saves both globals and XDG_CONFIG_HOME by hand. A variable
  // that was unset is unset again rather than set to an empty value.
  const std::filesystem::path saved_install = g_install_dir, saved_settings = g_user_settings_dir;
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = saved_xdg ? saved_xdg : "";
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  StartupLoaders loaders = default_startup_loaders();
  ASSERT_TRUE(loaders.init_install_dir);
  loaders.init_install_dir();
  EXPECT_EQ(g_user_settings_dir, dir.path() / "config" / "KESTRAVOL");
  // The install directory must be the folder of the running executable, as resolved through
  // /proc/self/exe.
  EXPECT_EQ(g_install_dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  g_install_dir = saved_install;
  g_user_settings_dir = saved_settings;
  if (saved_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

// A request to open a project that arrives while a modal dialog is open (the property sheet, the
// replay's dialogs) waits until the dialog has ended; a request to come to the front does not wait.
TEST_F(StartupTest, OpenRequestDuringAModalDialogWaitsForItsEnd) {
  Startup startup({}, Recording(), engine_.services());
  ASSERT_TRUE(startup.Run());
  wxDialog dialog(g_main_frame, wxID_ANY, wxString::FromUTF8("工程设置"));
  // 99 is not a possible result, so it shows whether the queued lambda ran at all.
  size_t opened_inside = 99, waiting_inside = 99;
  // CallAfter runs the body once ShowModal's event loop is pumping, so both requests arrive while
  // the dialog is modal.
  dialog.CallAfter([&] {
    EXPECT_TRUE(send_activation("/data/p1.kvx"));
    EXPECT_TRUE(send_activation("/data/p2.kvx"));
    // Either it is opened under the dialog (the fault) or it waits.
    gui_test::PumpUntil([&] { return !engine_.opened.empty() || waiting_project_requests() == 2; }, 10000);
    opened_inside = engine_.opened.size();
    waiting_inside = waiting_project_requests();
    // A bring-to-front request is sent while the dialog is still up and pumped for 200 ms before
    // the dialog ends; waiting_inside was read before this and so does not count it.
    EXPECT_TRUE(send_activation(""));
    gui_test::Pump(200);
    dialog.EndModal(wxID_OK);
  });
  dialog.ShowModal();
  EXPECT_EQ(opened_inside, 0u) << "a project was opened under the modal dialog";
  EXPECT_EQ(waiting_inside, 2u);
  // After the dialog: both, in the order they came.
  EXPECT_TRUE(gui_test::PumpUntil([&] { return engine_.opened.size() == 2; }));
  EXPECT_EQ(engine_.opened, (std::vector<std::string>{"/data/p1.kvx", "/data/p2.kvx"}));
  EXPECT_EQ(waiting_project_requests(), 0u);
}

// During the replay command (the reset, the progress dialog and the replay thread) no request replaces
// the project the replay reads.
TEST_F(StartupTest, OpenRequestDuringAReplayWaitsForItsEnd) {
  Startup startup({}, Recording(), engine_.services());
  ASSERT_TRUE(startup.Run());
  ProjectInfo* saved = g_project;
  // A fresh project replaces g_project, with unconfigured cleared so that the replay command goes
  // ahead. The old pointer is restored and the new project deleted at the end.
  ProjectInfo* project = create_project();
  g_project = project;
  g_project->unconfigured = 0;
  ReplayHooks hooks;
  // The hooks stand in for choosing a file and surveying it (three packets). QueueAnswer gives Yes
  // in advance to the next question box.
  hooks.choose_file = [](wxWindow*, std::string* path) {
    *path = "/data/a.pcap";
    return true;
  };
  hooks.count_packets = [](wxWindow*, const std::string&, CaptureFileSurvey* survey) {
    survey->packets = 3;
    return true;
  };
  gui_test::QueueAnswer(wxID_YES);
  std::vector<std::string> steps;
  hooks.close_project = [&] {
    steps.push_back("reset");
    return true;
  };
  // Sends a request and waits for it during the replay. The steps record how many projects had
  // been opened at the replay and at the refresh, and both counts must be zero.
  hooks.replay = [&](wxWindow*, const std::string&, int, int) {
    // The progress dialog pumps events while the replay thread runs.
    EXPECT_TRUE(send_activation("/data/p3.kvx"));
    gui_test::PumpUntil([&] { return !engine_.opened.empty() || waiting_project_requests() == 1; }, 10000);
    steps.push_back("replay, opened " + std::to_string(engine_.opened.size()));
  };
  hooks.refresh_view = [&] { steps.push_back("refresh, opened " + std::to_string(engine_.opened.size())); };
  run_replay_command(g_main_frame, hooks);
  EXPECT_EQ(steps, (std::vector<std::string>{"reset", "replay, opened 0", "refresh, opened 0"}));
  // Only after run_replay_command returns is the waiting request opened.
  EXPECT_TRUE(gui_test::PumpUntil([&] { return engine_.opened.size() == 1; }));
  EXPECT_EQ(engine_.opened, std::vector<std::string>{"/data/p3.kvx"});
  g_project = saved;
  delete project;
}

// A request that waits is dropped when the program ends before it could run.
TEST_F(StartupTest, WaitingRequestsGoWithTheEndOfTheProgram) {
  // Held in a unique_ptr so that Shutdown can be called while the guard is still in scope.
  auto startup = std::make_unique<Startup>(std::vector<std::string>{}, Recording(), engine_.services());
  ASSERT_TRUE(startup->Run());
  {
    // While the guard exists, a request to open a project is held in the waiting queue instead of
    // being opened.
    ProjectChangeGuard busy;
    EXPECT_TRUE(send_activation("/data/p4.kvx"));
    EXPECT_TRUE(gui_test::PumpUntil([&] { return waiting_project_requests() == 1; }));
    startup->Shutdown();
    // Shutdown empties the queue, so once the guard ends and events are pumped, nothing is opened.
    EXPECT_EQ(waiting_project_requests(), 0u);
  }
  gui_test::Pump(200);
  EXPECT_TRUE(engine_.opened.empty());
}

}  // namespace
