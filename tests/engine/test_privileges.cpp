// Privilege separation: only the capture helper carries the capture capabilities. Started for real as an
// ordinary user (the test switches ids) from a copy of the helper set up as scripts/capture-group.sh sets
// it up (root:<group>, 0750, cap_net_raw,cap_net_admin+ep): a member of the group captures on a veth pair,
// a user outside it cannot start the helper, and the helper dies with the process that started it, leaving
// the adapter out of promiscuous mode. And no program of the build carries a RUNPATH that lets the folder
// it is started from choose its libraries.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/frames.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::NetnsVeth;
using testsupport::wait_until;


namespace {

// A program started with its standard output on a pipe, read line by line.
class Started {
 public:
  explicit Started(const std::vector<std::string>& argv) {
    pid_ = testsupport::spawn_with_output(argv, &out_, /*keep_errors=*/true);
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line that starts with the prefix (empty when the output ends or the time passes first);
  // every line read is kept in all().
  std::string line_starting(const std::string& prefix, std::chrono::seconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        all_ += line + "\n";
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Reads to the end of the output and returns the exit status.
  int finish() {
    line_starting("\x01", 30s);
    return wait();
  }
  const std::string& all() const { return all_; }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  int wait() {
    int status = 0;
    if (pid_ <= 0) return -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string all_;
};

// Gone, or a zombie waiting for its new parent.
bool process_gone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
  }
  return true;
}

// "promiscuity <n>" of the interface, in the calling thread's namespace; -1 when not read.
int promiscuity(const std::string& interface_name) {
  const std::string out = testsupport::program_output({"ip", "-d", "link", "show", interface_name});
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("promiscuity ([0-9]+)"))) return -1;
  return std::stoi(match[1].str());
}

std::vector<uint8_t> udp_frame(uint16_t dst_port) {
  return testsupport::FrameBuilder()
      .ethernet(0x0800, "02:51:56:00:00:02", "02:51:56:00:00:01")
      .ipv4("10.201.0.2", "10.201.0.77", 17)
      .udp(40000, dst_port)
      .text("quarvex")
      .pad_to(100)
      .build();
}

// As root: a namespace with the veth pair entered by this thread, and a folder holding copies of the probe
// and of the helper, the helper set up for a capture group that exists only by its number (no entry in
// /etc/group is needed to own a file or to be a member).
class HelperAsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "setting file capabilities and changing user need root";
    struct statvfs info {};
    if (::statvfs(dir_.path().c_str(), &info) == 0 && (info.f_flag & ST_NOSUID))
      GTEST_SKIP() << "file capabilities are ignored on this file system (nosuid)";
    group_ = 61000;
    while (::getgrgid(group_) != nullptr) ++group_;
    ::chmod(dir_.path().c_str(), 0755);
    helper_ = dir_.path() / "quarvex-capture";
    probe_ = dir_.path() / "capture_probe";
    work_ = dir_.path() / "work";
    fs::copy_file(CAPTURE_HELPER, helper_);
    fs::copy_file(CAPTURE_PROBE, probe_);
    fs::create_directories(work_);
    ::chmod(work_.c_str(), 0777);
    ::chmod(probe_.c_str(), 0755);
    ASSERT_EQ(::chown(helper_.c_str(), 0, group_), 0);
    ASSERT_EQ(::chmod(helper_.c_str(), 0750), 0);
    int status = -1;
    testsupport::program_output({"setcap", "cap_net_raw,cap_net_admin+ep", helper_.string()}, &status);
    if (status != 0) GTEST_SKIP() << "setcap is not available here";
    netns_ = std::make_unique<NetnsVeth>();
    if (!netns_->ok()) GTEST_SKIP() << "a network namespace cannot be made here";
    ASSERT_TRUE(netns_->enter());
  }
  void TearDown() override {
    if (netns_) netns_->leave();
  }
  // The probe as user nobody, a member of the group or of no group, with an empty environment.
  std::vector<std::string> probe_as(bool member, uint32_t expected, const char* promiscuous) const {
    return {"env", "-i", "PATH=/usr/bin:/bin", "setpriv", "--reuid=65534", "--regid=65534",
            member ? "--groups=" + std::to_string(group_) : std::string("--clear-groups"), probe_.string(),
            helper_.string(), work_.string(), NetnsVeth::kCaptureSide, std::to_string(expected), promiscuous};
  }

  testsupport::TempDir dir_;
  gid_t group_ = 0;
  fs::path helper_, probe_, work_;
  std::unique_ptr<NetnsVeth> netns_;
};

TEST_F(HelperAsUserTest, AMemberOfTheGroupCaptures) {
  testsupport::Watchdog watchdog(90s, "member capture");
  constexpr int kCount = 20;
  Started probe(probe_as(true, kCount, "1"));
  ASSERT_TRUE(probe.ok());
  ASSERT_EQ(probe.line_starting("open"), "open") << probe.all();
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kCount; ++i) frames.push_back(udp_frame(static_cast<uint16_t>(5000 + i)));
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  EXPECT_EQ(probe.line_starting("packets"), "packets " + std::to_string(kCount)) << probe.all();
  EXPECT_EQ(probe.finish(), 0);
  EXPECT_EQ(probe.all().find("message"), std::string::npos) << probe.all();
  EXPECT_NE(probe.all().find("stopped"), std::string::npos) << probe.all();
}

TEST_F(HelperAsUserTest, AUserOutsideTheGroupCannotStartTheHelper) {
  testsupport::Watchdog watchdog(90s, "non-member capture");
  Started probe(probe_as(false, 1, "1"));
  ASSERT_TRUE(probe.ok());
  const std::string message = probe.line_starting("message");
  EXPECT_EQ(message, "message 网卡[qva]打开失败: 无法启动抓包程序" + helper_.string() + ": Permission denied")
      << probe.all();
  EXPECT_EQ(probe.line_starting("refused"), "refused") << probe.all();
  EXPECT_EQ(probe.finish(), 0);
}

// kill -9 of the process that started the helper: the parent-death signal ends the helper, and the
// kernel takes the adapter out of promiscuous mode with the helper's socket.
TEST_F(HelperAsUserTest, TheHelperDiesWithTheProcessThatStartedIt) {
  testsupport::Watchdog watchdog(90s, "helper dies with its parent");
  ASSERT_EQ(promiscuity(NetnsVeth::kCaptureSide), 0);
  Started probe(probe_as(true, 1000000, "1"));
  ASSERT_TRUE(probe.ok());
  ASSERT_EQ(probe.line_starting("open"), "open") << probe.all();
  const std::string line = probe.line_starting("helper");
  ASSERT_FALSE(line.empty()) << probe.all();
  const pid_t helper = static_cast<pid_t>(std::stol(line.substr(7)));
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(process_gone(helper));
  EXPECT_EQ(promiscuity(NetnsVeth::kCaptureSide), 1) << "the check would prove nothing";
  probe.kill_hard();
  EXPECT_TRUE(wait_until([&] { return process_gone(helper); }, 10s)) << "the helper outlived its parent";
  EXPECT_TRUE(wait_until([] { return promiscuity(NetnsVeth::kCaptureSide) == 0; }, 10s));
}

// Every ELF file the build puts into bin/ (the programs, the test programs, the database library): no
// empty, relative or $ORIGIN entry in its RUNPATH or RPATH, none at all on the helper, and the helper
// needs nothing but the C library and libpcap.
TEST(Runpath, NoProgramOfTheBuildLetsItsFolderOrTheCurrentFolderChooseItsLibraries) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(QUARVEX_BIN_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    if (std::string(magic, 4) != "\x7f" "ELF") continue;
    ++checked;
    SCOPED_TRACE(entry.path().string());
    int status = -1;
    const std::string dynamic = testsupport::program_output({"readelf", "-d", entry.path().string()}, &status);
    ASSERT_EQ(status, 0);
    std::smatch match;
    std::string rest = dynamic;
    std::vector<std::string> paths;
    const std::regex path_line("Library (?:runpath|rpath): \\[([^\\]]*)\\]");
    while (std::regex_search(rest, match, path_line)) {
      paths.push_back(match[1].str());
      rest = match.suffix();
    }
    if (entry.path().filename() == "quarvex-capture") {
      EXPECT_TRUE(paths.empty()) << dynamic;
      std::vector<std::string> needed;
      rest = dynamic;
      const std::regex needed_line("Shared library: \\[([^\\]]*)\\]");
      while (std::regex_search(rest, match, needed_line)) {
        needed.push_back(match[1].str());
        rest = match.suffix();
      }
      EXPECT_EQ(needed, (std::vector<std::string>{"libpcap.so.0.8", "libc.so.6"}));
      continue;
    }
    for (const std::string& path : paths) {
      std::string list = path + ":";
      for (size_t start = 0, colon; (colon = list.find(':', start)) != std::string::npos; start = colon + 1) {
        const std::string item = list.substr(start, colon - start);
        EXPECT_TRUE(!item.empty() && item[0] == '/' && item.find("$ORIGIN") == std::string::npos &&
                    item.find("${ORIGIN}") == std::string::npos)
            << "RUNPATH entry \"" << item << "\" in [" << path << "]";
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_TRUE(fs::exists(fs::path(QUARVEX_BIN_DIR) / "quarvex-capture"));
}

}  // namespace
