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

#include "engine/capture/dissection.h"
#include "engine/capture/intake.h"
#include "engine/capture/service_thread.h"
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
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "NO_AT_BRIDGE=1", "GTK_A11Y=none"};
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

// Runs a helper program (xdotool) with an argument vector; its standard output, and whether it ended
// with status 0.
bool run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while (rc == 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = got;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Crash reports of the process: the program writes them under its data folder (the install folder when
// it may write there, else the user's data folder).
std::vector<std::string> crash_reports_of(pid_t pid, const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> found;
  const std::string suffix = "-" + std::to_string(pid) + ".txt";
  for (const auto& folder : folders) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "crash", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(entry.path().string());
    }
  }
  return found;
}

// The socket where the program of `home` listens for a second instance once its start-up is through.
std::filesystem::path activation_socket(const std::filesystem::path& home) {
  return home / "run" / "quarvex" / "activate";
}

// Waits until the program of `home` has finished its start-up (it listens at its activation socket).
bool wait_for_start_up(const std::filesystem::path& home) {
  for (int i = 0; i < 600; ++i) {
    if (std::filesystem::exists(activation_socket(home))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The real program, left the ways an operator leaves it: the main button's 退出系统 clicked, and the
// same item reached through the key tip Alt+F; the exit question answered with yes (Enter). It ends with
// status 0, writes no crash report and leaves no lock file in the home folder.
TEST(Exit, TheProgramEndsWithStatusZeroHoweverTheOperatorLeaves) {
  std::string version;
  ASSERT_TRUE(run_tool({"xdotool", "version"}, &version)) << "xdotool is needed (scripts/install-deps.sh)";
  struct Way {
    const char* name;
    bool key_tip;
  } ways[] = {{"main button", false}, {"key tip Alt+F", true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    testsupport::TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    pid_t pid = spawn_program(home.path(), {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_start_up(home.path())) << "the program did not finish its start-up";
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
      run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "V5.0"}, &window);
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << "no main window";
    // The pointer rests on the main window, so that the keys reach it.
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", window, "400", "400"}));
    // Until the program has ended: open the main menu, take its last item (退出系统), answer yes. Each round
    // is repeated in case a key came before the menu or the question was up.
    int status = -1;
    for (int round = 0; round < 10 && status == -1; ++round) {
      if (way.key_tip) {
        run_tool({"xdotool", "key", "alt+f"});
      } else {
        run_tool({"xdotool", "mousemove", "--window", window, "22", "18", "click", "1"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      run_tool({"xdotool", "key", "Up", "Return"});
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      run_tool({"xdotool", "key", "Return"});
      status = wait_for_exit(pid, 5000);
    }
    if (status == -1) end_program(pid);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::filesystem::path program_dir = std::filesystem::path(QUARVEX_PROGRAM).parent_path();
    EXPECT_EQ(crash_reports_of(pid, {program_dir, home.path() / "data" / "quarvex"}), std::vector<std::string>{});
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
      EXPECT_EQ(entry.path().filename().string().find("{8983855B"), std::string::npos) << entry.path();
  }
}

// Asked to end by the system (SIGTERM, as at the end of a session, or SIGINT): the program closes as
// after 退出系统 and ends with status 0.
TEST(Exit, TheProgramEndsWithStatusZeroWhenTheSystemAsks) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testsupport::TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    const std::filesystem::path socket = activation_socket(home.path());
    pid_t pid = spawn_program(home.path(), {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_start_up(home.path())) << "the program did not finish its start-up";
    ::kill(pid, sig);
    int status = wait_for_exit(pid, 30000);
    if (status == -1) end_program(pid);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::filesystem::path program_dir = std::filesystem::path(QUARVEX_PROGRAM).parent_path();
    EXPECT_EQ(crash_reports_of(pid, {program_dir, home.path() / "data" / "quarvex"}), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(socket));
  }
}

TEST(SingleInstance, SecondInstanceEndsTrueStartsBeside) {
  testsupport::TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  const std::filesystem::path socket = activation_socket(home.path());

  pid_t first = spawn_program(home.path(), {});
  ASSERT_GT(first, 0);
  // The first instance listens once its start-up is through.
  ASSERT_TRUE(wait_for_start_up(home.path())) << "the first instance did not finish its start-up";

  pid_t second = spawn_program(home.path(), {});
  int status = wait_for_exit(second, 20000);
  EXPECT_NE(status, -1) << "the second instance did not end";
  if (status == -1) end_program(second);
  // Ending beside a running instance is no failure.
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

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
