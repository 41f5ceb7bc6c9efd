// Capture files: names, folder, rolling, the once-per-run failure report, and the temporary one-packet
// file read back through libwiretap. libpcap's reader serves as the oracle for the files written.
#include <atomic>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <wiretap/wtap.h>

#include "engine/capture/capture_file.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/live_capture.h"
#include "engine/base/messages.h"
#include "engine/capture/replay.h"
#include "engine/capture/wiretap_start.h"
#include "tests/support/netns.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/recording_hooks.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedInstallDir;
using testsupport::TempDir;

namespace {

class MessageLog {
 public:
  MessageLog() {
    set_message_handler([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~MessageLog() { set_message_handler(nullptr); }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

std::vector<uint8_t> frame_of(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

struct ReadPacket {
  pcap_pkthdr header;
  std::vector<uint8_t> bytes;
};

// Reads a capture file with libpcap; clean is false when the file ends inside a record.
std::vector<ReadPacket> read_with_libpcap(const fs::path& file, int* link_type, int* snaplen, bool* clean) {
  std::vector<ReadPacket> packets;
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(file.c_str(), errbuf);
  if (!p) {
    ADD_FAILURE() << errbuf;
    return packets;
  }
  if (link_type) *link_type = pcap_datalink(p);
  if (snaplen) *snaplen = pcap_snapshot(p);
  pcap_pkthdr* h;
  const u_char* data;
  int rc;
  while ((rc = pcap_next_ex(p, &h, &data)) == 1) packets.push_back({*h, std::vector<uint8_t>(data, data + h->caplen)});
  if (clean) *clean = rc == PCAP_ERROR_BREAK;
  pcap_close(p);
  return packets;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The capture file's clock in the tests that need one: moved on by the test alone.
std::chrono::steady_clock::time_point g_fake_now{std::chrono::hours(1)};
std::chrono::steady_clock::time_point fake_clock() { return g_fake_now; }

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publish_live_capture(DLT_EN10MB, 65535);
    set_capture_roll_size(0);
  }
  void TearDown() override {
    close_capture();
    remove_temp_capture();
    withdraw_live_capture();
    set_capture_roll_size(0);
    set_capture_clock(nullptr);
  }
  void save(const std::vector<uint8_t>& bytes, uint32_t sec = 1221539405, uint32_t usec = 7, uint32_t wire = 0) {
    CaptureHeader header{sec, usec, static_cast<uint32_t>(bytes.size()),
                         wire ? wire : static_cast<uint32_t>(bytes.size())};
    save_packet(&header, bytes.data());
  }
  fs::path folder() const { return data_root() / "data" / "0000000000"; }

  TempDir dir_;
  ScopedInstallDir install_{dir_};
  MessageLog messages_;
};

TEST_F(CaptureFileTest, FirstPacketOpensANamedFileInTheProjectFolder) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  std::time_t before = std::time(nullptr);
  int32_t sequence_before = capture_file_sequence();
  const auto a = frame_of(60, 1), b = frame_of(1514, 2);
  save(a, 1221539405, 123456);
  save(b, 1221539406, 999999, 4000);
  std::time_t after = std::time(nullptr);
  close_capture();

  auto files = files_in(folder());
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  std::string name = files[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(0000000000_(\d{14})_(\d{8})\.cap)"))) << name;
  EXPECT_EQ(std::stoi(m[2].str()), sequence_before + 1);
  char low[16], high[16];
  std::tm t{};
  localtime_r(&before, &t);
  std::strftime(low, sizeof low, "%Y%m%d%H%M%S", &t);
  localtime_r(&after, &t);
  std::strftime(high, sizeof high, "%Y%m%d%H%M%S", &t);
  EXPECT_GE(m[1].str(), std::string(low));
  EXPECT_LE(m[1].str(), std::string(high));

  int link = 0, snaplen = 0;
  bool clean = false;
  auto packets = read_with_libpcap(files[0], &link, &snaplen, &clean);
  EXPECT_TRUE(clean);
  EXPECT_EQ(link, DLT_EN10MB);
  EXPECT_EQ(snaplen, 65535);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].header.ts.tv_sec, 1221539405);
  EXPECT_EQ(packets[0].header.ts.tv_usec, 123456);
  EXPECT_EQ(packets[0].bytes, a);
  EXPECT_EQ(packets[1].header.caplen, 1514u);
  EXPECT_EQ(packets[1].header.len, 4000u);
  EXPECT_EQ(packets[1].bytes, b);
  EXPECT_EQ(fs::file_size(files[0]), 24u + 16 + 60 + 16 + 1514);
  EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(CaptureFileTest, FilesRollPastTheSizeAndTheSequenceRunsOn) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  set_capture_roll_size(1000);
  int32_t first = capture_file_sequence() + 1;
  for (int i = 0; i < 10; ++i) save(frame_of(484, static_cast<uint8_t>(i)));  // 500 record bytes each
  close_capture();
  // A second run of the same program continues the numbering.
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  save(frame_of(100, 9));
  close_capture();

  auto files = files_in(folder());
  ASSERT_EQ(files.size(), 5u);
  // Each file takes records until more than 1000 bytes are written: 3, 3, 3, 1, then the second run's 1.
  const std::vector<size_t> expected_counts = {3, 3, 3, 1, 1};
  int packet = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = files[i].filename().string();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%08d.cap", first + static_cast<int>(i));
    EXPECT_TRUE(name.size() > 13 && name.compare(name.size() - 13, 13, suffix) == 0) << name;
    bool clean = false;
    auto packets = read_with_libpcap(files[i], nullptr, nullptr, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(packets.size(), expected_counts[i]) << name;
    for (const auto& p : packets) {
      if (packet < 10) {
        EXPECT_EQ(p.bytes, frame_of(484, static_cast<uint8_t>(packet)));
      }
      ++packet;
    }
  }
  EXPECT_EQ(packet, 11);
}

TEST_F(CaptureFileTest, NothingIsWrittenWithoutALiveCapture) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  withdraw_live_capture();
  int32_t sequence = capture_file_sequence();
  save(frame_of(60, 1));
  close_capture();
  EXPECT_TRUE(files_in(folder()).empty());
  EXPECT_EQ(capture_file_sequence(), sequence);
  EXPECT_EQ(get_captured_count(), 0u);
}

TEST_F(CaptureFileTest, ProjectNumbersThatAreNoFolderNameAreRefused) {
  const std::vector<std::string> numbers = {"", ".", "..", "../escape", "a/b", "a\\b", std::string("a\x01", 2)};
  for (const auto& number : numbers) {
    size_t before = messages_.texts().size();
    EXPECT_FALSE(prepare_capture_folder(number.c_str())) << number;
    save(frame_of(60, 1));
    save(frame_of(60, 2));
    EXPECT_EQ(messages_.texts().size(), before + 1) << number;
  }
  EXPECT_FALSE(prepare_capture_folder(nullptr));
  EXPECT_FALSE(fs::exists(data_root() / "escape"));
  EXPECT_FALSE(fs::exists(data_root() / "data" / "a"));
  EXPECT_TRUE(files_in(data_root() / "data").empty());
}

TEST_F(CaptureFileTest, ALongProjectNumberMakesAFolderOfItsName) {
  std::string number(200, '7');
  ASSERT_TRUE(prepare_capture_folder(number.c_str()));
  save(frame_of(60, 1));
  close_capture();
  auto files = files_in(data_root() / "data" / number);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().substr(0, 201), number + "_");
}

TEST_F(CaptureFileTest, AnExistingFileIsNeverOverwritten) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  // Plant files under the next few names (any time of this minute).
  int32_t next = capture_file_sequence() + 1;
  std::time_t now = std::time(nullptr);
  for (int s = -1; s <= 3; ++s) {
    std::time_t when = now + s;
    std::tm t{};
    localtime_r(&when, &t);
    char name[96];
    std::snprintf(name, sizeof name, "0000000000_%04d%02d%02d%02d%02d%02d_%08d.cap", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, next);
    std::ofstream(folder() / name) << "keep";
  }
  save(frame_of(60, 1));
  close_capture();
  int kept = 0, written = 0;
  for (const auto& f : files_in(folder())) {
    if (fs::file_size(f) == 4) ++kept;
    else ++written;
  }
  EXPECT_EQ(kept, 5);
  EXPECT_EQ(written, 1);
}

TEST_F(CaptureFileTest, CaptureFilesAndTheirFoldersArePrivate) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  save(frame_of(60, 1));
  const fs::path file = current_capture_path();
  close_capture();
  struct Row {
    fs::path path;
    mode_t mode;
  };
  for (const Row& row : {Row{data_root() / "data", 0700}, Row{folder(), 0700}, Row{file, 0600}}) {
    SCOPED_TRACE(row.path.string());
    struct stat st {};
    ASSERT_EQ(::stat(row.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Folders another user prepared: the capture is saved only where nobody but the operator (here root) can
// reach in, and the operator is told where it went. The test plants the folders as another user would.

constexpr uid_t kOtherUser = 64102;

// The private fallback folder of the test's own, restored when it goes.
class ScopedPrivateTmp {
 public:
  explicit ScopedPrivateTmp(const fs::path& dir) : saved_(g_private_tmp_dir) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 01777);
    g_private_tmp_dir = dir;
  }
  ~ScopedPrivateTmp() { g_private_tmp_dir = saved_; }

 private:
  fs::path saved_;
};

TEST_F(CaptureFileTest, CapturesGoOnlyIntoFoldersOfTheOperatorsOwn) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "planting another user's folders needs root";
  const fs::path data = data_root() / "data";
  const fs::path elsewhere = dir_.path() / "elsewhere";  // where a planted link leads
  struct Row {
    const char* what;
    std::function<void()> plant;
    bool fallback;          // the capture goes to the private fallback
    bool fallback_planted;  // the fallback folder itself was made first by another user
  };
  auto make = [](const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::vector<Row> rows = {
      {"a fresh folder", [] {}, false, false},
      {"the project folder made first by another user", [&] { make(folder(), kOtherUser, 0755); }, true, false},
      {"the data folder made first by another user, 0777", [&] { make(data, kOtherUser, 0777); }, true, false},
      {"a link in place of the project folder",
       [&] {
         make(data, 0, 0700);
         make(elsewhere, 0, 0700);
         fs::create_symlink(elsewhere, folder());
       },
       true, false},
      {"a 0777 project folder of the operator's own", [&] { make(folder(), 0, 0777); }, true, false},
      {"the fallback made first by another user too",
       [&] {
         make(folder(), kOtherUser, 0755);
         make(private_fallback_root(), kOtherUser, 0700);
       },
       false, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedPrivateTmp tmp(dir_.path() / ("shared-tmp" + std::to_string(n++)));
    fs::remove_all(data);
    fs::remove_all(elsewhere);
    row.plant();
    testsupport::RecordingHooks hooks;
    const size_t messages_before = messages_.texts().size();
    const fs::path fallback = private_fallback_root() / "data" / "0000000000";

    const bool prepared = prepare_capture_folder("0000000000");
    save(frame_of(60, 1));
    const fs::path written = current_capture_path();
    close_capture();

    // Nothing lands in a planted folder, and no link is followed.
    if (fs::exists(elsewhere)) {
      EXPECT_TRUE(files_in(elsewhere).empty());
    }
    if (row.fallback_planted) {
      EXPECT_FALSE(prepared);
      EXPECT_TRUE(written.empty());
      EXPECT_TRUE(files_in(private_fallback_root()).empty());
      const auto texts = messages_.texts();
      ASSERT_EQ(texts.size(), messages_before + 1);
      EXPECT_NE(texts.back().find("本次抓包不保存抓包文件"), std::string::npos) << texts.back();
      EXPECT_NE(texts.back().find("[" + private_fallback_root().string() + "]属于其他用户"), std::string::npos)
          << texts.back();
      if (fs::is_directory(folder()) && !fs::is_symlink(folder())) {
        EXPECT_TRUE(files_in(folder()).empty());
      }
      continue;
    }
    ASSERT_TRUE(prepared);
    EXPECT_EQ(messages_.texts().size(), messages_before);
    const fs::path expected = row.fallback ? fallback : folder();
    EXPECT_EQ(capture_folder(), expected);
    EXPECT_EQ(written.parent_path(), expected);
    EXPECT_EQ(files_in(expected).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    const auto notices = hooks.notices();
    if (row.fallback) {
      if (fs::is_directory(folder()) && !fs::is_symlink(folder())) {
        EXPECT_TRUE(files_in(folder()).empty());
      }
      ASSERT_EQ(::lstat(private_fallback_root().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("抓包文件不能存入[" + folder().string() + "]"), std::string::npos) << notices[0];
      EXPECT_NE(notices[0].find("改存入[" + fallback.string() + "]"), std::string::npos) << notices[0];
    } else {
      EXPECT_TRUE(notices.empty());
      EXPECT_FALSE(fs::exists(private_fallback_root()));
    }
  }
}

// With no HOME and no XDG_DATA_HOME (a service, env -i) and an install folder the operator may not write,
// the data root is taken from the user database; a user it does not list gets the private fallback, made
// 0700, and nothing at all when another user made that folder first.
TEST_F(CaptureFileTest, WithoutAHomeTheDataRootComesFromTheUserDatabaseElseThePrivateFallback) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "acting as other users needs root";
  struct SavedEnvironment {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    SavedEnvironment() {
      ::unsetenv("HOME");
      ::unsetenv("XDG_DATA_HOME");
    }
    ~SavedEnvironment() {
      if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
      if (!xdg.empty()) ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    }
  } environment;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ScopedPrivateTmp tmp(dir_.path() / "shared-tmp");
  const passwd* listed = ::getpwuid(testsupport::kOrdinaryUid);
  if (listed != nullptr && listed->pw_dir != nullptr && listed->pw_dir[0] == '/') {
    testsupport::AsOrdinaryUser as_listed;
    // A home of the user database that is no folder (a service account's /nonexistent) counts as none.
    if (fs::is_directory(listed->pw_dir))
      EXPECT_EQ(data_root(), fs::path(listed->pw_dir) / ".local" / "share" / "quarvex");
    else
      EXPECT_TRUE(data_root().empty());
  }
  {
    // HOME counts only when it names a folder.
    const fs::path home = dir_.path() / "home";
    fs::create_directory(home);
    testsupport::AsOrdinaryUser as_unlisted(testsupport::kUnlistedUid, testsupport::kUnlistedGid);
    const struct {
      fs::path home;
      fs::path root;
    } rows[] = {{home, home / ".local" / "share" / "quarvex"}, {home / "missing", {}}, {"relative", {}}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.home.string());
      ::setenv("HOME", row.home.c_str(), 1);
      EXPECT_EQ(data_root(), row.root);
    }
    ::unsetenv("HOME");
  }
  const fs::path fallback = dir_.path() / "shared-tmp" / ("quarvex-" + std::to_string(testsupport::kUnlistedUid));
  {
    testsupport::AsOrdinaryUser as_unlisted(testsupport::kUnlistedUid, testsupport::kUnlistedGid);
    EXPECT_TRUE(data_root().empty());
    const PrivateDataFolder folder = open_private_data_folder({"data", "0000000000"});
    EXPECT_GE(folder.fd, 0) << folder.refused;
    EXPECT_EQ(folder.path, fallback / "data" / "0000000000");
    EXPECT_FALSE(folder.usual_refused.empty());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testsupport::kUnlistedUid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Another user's folder in its place: no folder.
  fs::remove_all(fallback);
  fs::create_directory(fallback);
  ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(fallback.c_str(), 0700), 0);
  testsupport::AsOrdinaryUser as_unlisted(testsupport::kUnlistedUid, testsupport::kUnlistedGid);
  const PrivateDataFolder folder = open_private_data_folder({"data", "0000000000"});
  EXPECT_LT(folder.fd, 0);
  EXPECT_TRUE(folder.path.empty());
  EXPECT_EQ(folder.refused, "文件夹[" + fallback.string() + "]属于其他用户");
}

// The capture runs at 20 packets a second and is killed after 2 s: every packet older than a second is in
// the file. The capture loop's steps (a packet, then the loop's flush check) run in a child process with the
// test's clock, which then dies by SIGKILL with whatever it still held in memory.
TEST_F(CaptureFileTest, AKilledCaptureLosesAtMostTheLastSecond) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  constexpr int kPackets = 40;  // 2 s at 20 packets/s
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_capture_clock(fake_clock);
    for (int i = 0; i < kPackets; ++i) {
      g_fake_now += std::chrono::milliseconds(50);
      save(frame_of(100, static_cast<uint8_t>(i)), 1000 + i / 20, (i % 20) * 50000);
      flush_capture_file_if_due();  // the capture loop does this after every read
    }
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  auto files = files_in(folder());
  ASSERT_EQ(files.size(), 1u);
  bool clean = false;
  auto packets = read_with_libpcap(files[0], nullptr, nullptr, &clean);
  EXPECT_TRUE(clean);
  // The last packet came at 2.0 s: those of the first second (the first 20) must be on disk, in order.
  ASSERT_GE(packets.size(), 20u);
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].bytes, frame_of(100, static_cast<uint8_t>(i)));
}

// Writes past `bytes` of a file fail (EFBIG) while it lives: the failures of a full disk, injected.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = nullptr;
};

int32_t number_of(const fs::path& file) {
  const std::string name = file.filename().string();
  return std::stoi(name.substr(name.size() - 12, 8));
}

// Two episodes of failed writes in one run (writes past 50 kB fail): each is reported, the file of the first
// episode, which never got a record, is deleted, and its number is not used again: numbers only grow.
TEST_F(CaptureFileTest, EveryFailureEpisodeIsReportedLeavesNoEmptyFileAndNumbersOnlyGrow) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  set_capture_clock(fake_clock);
  const int32_t first = capture_file_sequence() + 1;
  std::vector<int32_t> sequence_seen = {capture_file_sequence()};
  {
    FileSizeLimit limit(50000);
    auto burst = [&](int packets, uint8_t seed) {
      for (int i = 0; i < packets; ++i) save(frame_of(984, static_cast<uint8_t>(seed + i)));  // 1000 bytes each
      g_fake_now += std::chrono::milliseconds(600);
      flush_capture_file_if_due();
      sequence_seen.push_back(capture_file_sequence());
    };
    burst(100, 0);  // 100 kB at once: fails; the new file has no record and is deleted
    g_fake_now += std::chrono::seconds(2);
    burst(10, 1);   // a new file with the next number; the write succeeds and ends the episode
    burst(100, 2);  // fails again: a second episode; the file is cut back to its 10 records
    g_fake_now += std::chrono::seconds(2);
    burst(10, 3);
    close_capture();
  }

  auto texts = messages_.texts();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) EXPECT_NE(text.find("抓包文件写入失败"), std::string::npos) << text;
  for (size_t i = 1; i < sequence_seen.size(); ++i) EXPECT_GE(sequence_seen[i], sequence_seen[i - 1]) << i;
  auto files = files_in(folder());
  ASSERT_EQ(files.size(), 2u);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(number_of(files[i]), first + 1 + static_cast<int>(i));  // number `first` went with its empty file
    bool clean = false;
    auto packets = read_with_libpcap(files[i], nullptr, nullptr, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(packets.size(), 10u);
  }
  EXPECT_EQ(capture_file_sequence(), first + 2);

  // The next run goes on from there.
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  save(frame_of(100, 9));
  close_capture();
  files = files_in(folder());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(number_of(files[2]), first + 3);
}

// The capture thread never waits for the operator: while the failure box stays unanswered (neither the
// waiting handler nor the posted box is ever answered here), it goes on handling every packet, and a
// failure that comes back meanwhile adds no second box. Once the box is closed, a new episode shows one.
TEST_F(CaptureFileTest, AFailureBoxLeavesTheCaptureThreadRunning) {
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  set_capture_clock(fake_clock);
  std::mutex mutex;
  std::vector<std::string> posted;
  std::vector<std::function<void()>> close_box;
  int waited_for = 0;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  set_message_handler([&, answered](const std::string&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++waited_for;
    }
    answered.wait();  // a box that waits for the operator: here nobody answers until the test ends
  });
  set_message_poster([&](const std::string& text, std::function<void()> closed) {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(text);
    close_box.push_back(std::move(closed));
  });

  constexpr int kPackets = 3000;
  std::atomic<int> handled{0};
  std::thread capture;
  {
    FileSizeLimit limit(50000);
    capture = std::thread([&] {
      for (int i = 0; i < kPackets; ++i) {
        // 30 s of traffic, 500 record bytes every 10 ms: each file takes one flush of 25 kB and fails at
        // the second, so failure episodes come one after another.
        g_fake_now += std::chrono::milliseconds(10);
        save(frame_of(484, static_cast<uint8_t>(i)));
        flush_capture_file_if_due();
        handled.fetch_add(1);
      }
    });
    const bool finished = testsupport::wait_until([&] { return handled.load() == kPackets; }, 30s);
    answer.set_value();  // lets a thread that waits for the box go, so that it can be joined
    capture.join();
    EXPECT_TRUE(finished) << "the capture thread stopped at packet " << handled.load();
    close_capture();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(waited_for, 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find("抓包文件写入失败"), std::string::npos) << posted[0];
  }

  // The operator closes the box; the disk fills again: a new box.
  close_box[0]();
  {
    FileSizeLimit limit(20000);
    ASSERT_TRUE(prepare_capture_folder("0000000000"));
    for (int i = 0; i < 100; ++i) save(frame_of(984, 1));
    flush_capture_file();
    close_capture();
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(posted.size(), 2u);
  for (auto& closed : close_box) closed();
  set_message_poster(nullptr);
  set_message_handler(nullptr);
}

// A disk that fills up: reported once, and the file ends on its last complete record.
TEST_F(CaptureFileTest, DiskFullIsReportedOnceAndTheFileStaysReadable) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path data = data_root() / "data";
  fs::create_directories(data);
  if (testsupport::run_program({"mount", "-t", "tmpfs", "-o", "size=1200k,mode=0700", "tmpfs", data.string()}) != 0)
    GTEST_SKIP() << "a small file system cannot be mounted here";
  struct Unmount {
    fs::path path;
    ~Unmount() { testsupport::run_program({"umount", "-l", path.string()}); }
  } unmount{data};

  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  for (int i = 0; i < 3000; ++i) save(frame_of(984, static_cast<uint8_t>(i)));
  close_capture();
  auto texts = messages_.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("抓包文件写入失败"), std::string::npos) << texts[0];

  auto files = files_in(folder());
  ASSERT_GE(files.size(), 1u);
  bool clean = false;
  auto packets = read_with_libpcap(files[0], nullptr, nullptr, &clean);
  EXPECT_TRUE(clean) << "the file ends inside a record";
  EXPECT_GT(packets.size(), 0u);
  EXPECT_EQ(fs::file_size(files[0]), 24u + packets.size() * 1000);
  for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(packets[i].bytes, frame_of(984, static_cast<uint8_t>(i)));

  // The next run reports again.
  ASSERT_TRUE(prepare_capture_folder("0000000000"));
  for (int i = 0; i < 2000; ++i) save(frame_of(984, 0));
  close_capture();
  EXPECT_EQ(messages_.texts().size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------

class TempCaptureTest : public CaptureFileTest {
 protected:
  static void SetUpTestSuite() {
    ensure_wiretap();  // once per process: wiretap aborts when its types are registered twice
    set_wiretap_ready(true);
  }
};

TEST_F(TempCaptureTest, StoredRecordIsReadBackThroughWiretap) {
  const auto bytes = frame_of(2048, 3);
  CaptureHeader header{1221539405, 250000, 2048, 5000};
  TempCaptureReader* reader = write_temp_capture(&header, bytes.data());
  ASSERT_NE(reader, nullptr);
  CaptureHeader back = reader->header();
  EXPECT_EQ(back.ts_sec, 1221539405u);
  EXPECT_EQ(back.ts_frac, 250000000u);  // nanoseconds
  EXPECT_EQ(back.captured_length, 2048u);
  EXPECT_EQ(back.wire_length, 5000u);
  EXPECT_EQ(reader->encapsulation(), WTAP_ENCAP_ETHERNET);
  EXPECT_EQ(std::vector<uint8_t>(reader->data(), reader->data() + 2048), bytes);
  EXPECT_NE(reader->pseudo_header(), nullptr);
  const auto* rec = static_cast<const wtap_rec*>(reader->record());
  EXPECT_EQ(rec->rec_type, static_cast<unsigned>(REC_TYPE_PACKET));
  EXPECT_TRUE(fs::exists(temp_capture_path()));
  EXPECT_EQ(temp_capture_path(), data_root() / "tmp" / "temp.cap");
  remove_temp_capture();
  EXPECT_FALSE(fs::exists(temp_capture_path()));
}

TEST_F(TempCaptureTest, ShortSnapshotOfMethodFour) {
  withdraw_live_capture();
  publish_live_capture(DLT_EN10MB, 96);
  const auto bytes = frame_of(96, 5);
  CaptureHeader header{10, 1, 96, 1514};
  TempCaptureReader* reader = write_temp_capture(&header, bytes.data());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->header().captured_length, 96u);
  EXPECT_EQ(reader->header().wire_length, 1514u);
  int snaplen = 0;
  read_with_libpcap(temp_capture_path(), nullptr, &snaplen, nullptr);
  EXPECT_EQ(snaplen, 96);
}

TEST_F(TempCaptureTest, NoLiveCaptureGivesNoReaderAndNoFile) {
  withdraw_live_capture();
  const auto bytes = frame_of(60, 1);
  CaptureHeader header{1, 0, 60, 60};
  EXPECT_EQ(write_temp_capture(&header, bytes.data()), nullptr);
  EXPECT_FALSE(fs::exists(temp_capture_path()));
}

TEST_F(TempCaptureTest, APlantedLinkIsNotFollowed) {
  fs::create_directories(temp_capture_path().parent_path());
  fs::path victim = dir_.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, temp_capture_path());
  const auto bytes = frame_of(60, 1);
  CaptureHeader header{1, 0, 60, 60};
  ASSERT_NE(write_temp_capture(&header, bytes.data()), nullptr);
  EXPECT_FALSE(fs::is_symlink(temp_capture_path()));
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

// The temporary file goes, as the capture files do, only into a tmp folder of the operator's own.
TEST_F(TempCaptureTest, TheTemporaryFileGoesOnlyIntoAFolderOfTheOperatorsOwn) {
  if (!testsupport::running_as_root()) GTEST_SKIP() << "planting another user's folder needs root";
  const fs::path tmp = data_root() / "tmp";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  struct Row {
    const char* what;
    bool link;
  } rows[] = {{"another user's 0777 folder", false}, {"a link in place of the folder", true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedPrivateTmp shared(dir_.path() / ("shared-tmp" + std::to_string(n++)));
    fs::remove_all(tmp);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    if (row.link) {
      fs::create_symlink(elsewhere, tmp);
    } else {
      fs::create_directory(tmp);
      ASSERT_EQ(::chown(tmp.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
    }
    const auto bytes = frame_of(60, 1);
    CaptureHeader header{1, 0, 60, 60};
    ASSERT_NE(write_temp_capture(&header, bytes.data()), nullptr);
    EXPECT_EQ(temp_capture_path(), private_fallback_root() / "tmp" / "temp.cap");
    EXPECT_TRUE(fs::is_regular_file(temp_capture_path()));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!row.link) {
      EXPECT_TRUE(fs::is_empty(tmp));
    }
    const fs::path written = temp_capture_path();
    remove_temp_capture();
    EXPECT_FALSE(fs::exists(written));
  }
}

TEST_F(TempCaptureTest, NotReadyWiretapGivesNoReader) {
  set_wiretap_ready(false);
  const auto bytes = frame_of(60, 1);
  CaptureHeader header{1, 0, 60, 60};
  EXPECT_EQ(write_temp_capture(&header, bytes.data()), nullptr);
  EXPECT_FALSE(fs::exists(temp_capture_path()));
  set_wiretap_ready(true);
}

}  // namespace
