// What the program does with the world outside: a second instance, activation requests, the external
// tool.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/dissection.h"
#include "engine/intake.h"
#include "engine/service_thread.h"
#include "tests/ui/shell_fixture.h"
#include "ui/activation.h"
#include "ui/external.h"
#include "ui/main_frame.h"
#include "ui/startup.h"

extern char** environ;

namespace {

// Starts the built program with a private HOME and runtime folder; returns its process id.
pid_t spawn_program(const std::filesystem::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(), "NO_AT_BRIDGE=1", "GTK_A11Y=none"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0 || entry.rfind("PATH=", 0) == 0)
      env.push_back(entry);
  }
  std::vector<std::string> argv_text = {QUARVEX_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUARVEX_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for the process to end; its exit status, or -1 when it still runs after the time-out.
int wait_for_exit(pid_t pid, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void end_program(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(SingleInstance, SecondInstanceEndsTrueStartsBeside) {
  testsupport::TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  const std::filesystem::path socket = home.path() / "run" / "quarvex" / "activate";

  pid_t first = spawn_program(home.path(), {});
  ASSERT_GT(first, 0);
  // The first instance listens once its start-up is through.
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    up = std::filesystem::exists(socket);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << "the first instance did not finish its start-up";

  pid_t second = spawn_program(home.path(), {});
  int status = wait_for_exit(second, 20000);
  EXPECT_NE(status, -1) << "the second instance did not end";
  if (status == -1) end_program(second);

  pid_t beside = spawn_program(home.path(), {"a", "b", "True"});
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(wait_for_exit(beside, 0), -1) << "the instance started with true ended";
  EXPECT_EQ(wait_for_exit(first, 0), -1);
  // The first one still answers activation requests.
  EXPECT_TRUE(send_activation("", socket));

  end_program(beside);
  end_program(first);
}

TEST(Activation, RequestsOfTheSameUserArriveOthersDoNot) {
  testsupport::TempDir dir;
  const std::filesystem::path socket = dir.path() / "private" / "activate";
  std::vector<std::string> received;
  ActivationListener listener;
  ASSERT_TRUE(listener.Start([&](const std::string& line) { received.push_back(line); }, socket));
  EXPECT_EQ((std::filesystem::status(socket.parent_path()).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);

  EXPECT_TRUE(send_activation("/data/p1.kvx", socket));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return received.size() == 1; }));
  EXPECT_TRUE(send_activation("", socket));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<std::string>{"/data/p1.kvx", ""}));

  if (::getuid() == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(send_activation("/tmp/other.kvx", socket) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user reached the listener";
    gui_test::Pump(300);
    EXPECT_EQ(received.size(), 2u);
  }
  listener.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(send_activation("", socket));
}

TEST(ExternalTool, StartsWithAnArgumentVectorNeverAShell) {
  testsupport::TempDir dir;
  const std::filesystem::path program = dir.path() / "bin" / "Orvisk";
  dir.write("bin/Orvisk", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                          "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
  EXPECT_EQ(external_tool_path(dir.path()), program);
  gui_test::ClearMessageBoxes();
  // Not executable yet: nothing starts, nothing is said.
  EXPECT_FALSE(start_external_tool(program, 3, "P1"));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_FALSE(start_external_tool(dir.path() / "bin" / "missing", 3, "P1"));

  const std::string number = "P-7; touch $(pwd)/hacked `id`";
  ASSERT_TRUE(start_external_tool(program, 3, number));
  const std::filesystem::path out = dir.path() / "bin" / "args.txt";
  ASSERT_TRUE(gui_test::PumpUntil([&] { return std::filesystem::exists(out); }, 10000));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "2\n3\n" + number + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bin" / "hacked"));
  EXPECT_TRUE(gui_test::MessageBoxes().empty());
}

}  // namespace


namespace {

// Leaving the program with the real engine: the threads end before the ring they write into is freed.
TEST(Exit, EngineThreadsEndBeforeTheRingIsFreed) {
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  setenv("WIRESHARK_CONFIG_DIR", (dir.path() / "wireshark").c_str(), 1);
  ASSERT_TRUE(allocate_packet_ring(1000));
  // A service thread an earlier test ended is replaced, as in a fresh program.
  if (g_service_thread && !g_service_thread->IsRunning()) {
    delete g_service_thread;
    g_service_thread = nullptr;
  }
  start_engine_threads();
  ASSERT_NE(g_service_thread, nullptr);
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_service_thread->IsRunning(); }));

  wxFileConfig config(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8((dir.path() / "q.conf").c_str()),
                      wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxFileHistory history(4, cmd::kRecentFirst);
  auto* frame = new CMainFrame(&config, &history, default_frame_services(),
                               {install.conf() / "system.cfg", install.conf() / "tooltips.cfg",
                                install.conf() / "configbutton.cfg"});
  frame->CreateListWindows();
  frame->Show();
  gui_test::WaitShown(frame);
  // No capture runs: start is the enabled one of the two.
  EXPECT_TRUE(frame->commands().State(cmd::kStartCapture, frame->CollectState()).enabled);
  EXPECT_FALSE(frame->commands().State(cmd::kStopCapture, frame->CollectState()).enabled);

  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_YES);
  frame->Close();
  ASSERT_TRUE(gui_test::PumpUntil([] { return g_main_frame == nullptr; }, 60000));
  EXPECT_FALSE(g_service_thread->IsRunning());
  if (g_spool_thread) {
    EXPECT_FALSE(g_spool_thread->IsRunning());
  }
  EXPECT_EQ(g_packet_ring.slots, nullptr);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 1u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "您确定要退出本系统吗？");
  delete g_service_thread;  // ended above
  g_service_thread = nullptr;
}

}  // namespace
