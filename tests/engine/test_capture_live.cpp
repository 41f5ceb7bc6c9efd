// Live captures as root: on lo with UDP to 127.0.0.1, and on a veth pair in a namespace the test makes,
// with raw frames sent on the peer. Each capture runs through the service thread, as the program runs it.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include "capture_helper/capture_protocol.h"
#include "engine/capture/capture_file.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/base/messages.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "tests/support/frames.h"
#include "tests/support/capture_session.h"
#include "tests/support/netns.h"
#include "tests/support/recording_hooks.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FrameBuilder;
using testsupport::MessageRecorder;
using testsupport::NetnsVeth;
using testsupport::wait_until;
using testsupport::Watchdog;

namespace {

struct Seen {
  std::string dst_addr;
  uint16_t dst_port;
  uint32_t wire_length;
};

// The records of the ring that match, oldest first.
std::vector<Seen> ring_records(uint16_t port_from, uint16_t port_to) {
  std::vector<Seen> seen;
  std::lock_guard<std::mutex> lock(g_packet_ring.lock);
  const PacketRing& ring = g_packet_ring;
  int32_t start = ring.fill_count < ring.capacity ? 0 : ring.write_position;
  for (int32_t i = 0; i < ring.fill_count; ++i) {
    const PacketRecord& r = ring.slots[(start + i) % ring.capacity];
    if (r.dst_port >= port_from && r.dst_port <= port_to) seen.push_back({r.dst_addr, r.dst_port, r.wire_length});
  }
  return seen;
}

std::vector<uint8_t> udp_frame(const std::string& dst_ip, uint16_t dst_port, size_t size) {
  return FrameBuilder()
      .ethernet(0x0800, "02:51:56:00:00:02", "02:51:56:00:00:01")
      .ipv4("10.201.0.2", dst_ip, 17)
      .udp(40000, dst_port)
      .text("quarvex")
      .pad_to(size)
      .build();
}

// How many holders have the interface (of the calling thread's namespace) in promiscuous mode; -1 when
// unknown.
int promiscuity(const char* device) {
  const std::string out = testsupport::program_output({"ip", "-d", "link", "show", "dev", device});
  const size_t at = out.find("promiscuity ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen("promiscuity "));
}

// The child processes of a process.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

std::vector<fs::path> capture_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data_root() / "data" / "0000000000", ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Namespace with the veth pair; the calling thread (and the service and capture threads it starts
// afterwards) work inside it. Skips where namespaces cannot be made.
#define ENTER_NAMESPACE()                                                        \
  do {                                                                           \
    netns_ = new NetnsVeth;                                                      \
    if (!netns_->ok()) GTEST_SKIP() << "a network namespace cannot be made here"; \
    ASSERT_TRUE(netns_->enter());                                                \
  } while (0)

class LiveCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "live capture needs root";
    project_ = create_project();
    std::snprintf(project_->number, sizeof project_->number, "0000000000");
    project_->analysis_method = kMethodRealtimeSave;
    project_->save_packets = 1;
    project_->realtime_analysis = 1;
    g_project = project_;
    ASSERT_TRUE(allocate_packet_ring(1000));
    reset_packet_ring_and_counters();
  }
  void TearDown() override {
    if (service_) {
      service_->Shutdown();
      service_->Join();
      delete service_;
    }
    if (netns_) netns_->leave();
    delete netns_;
    g_project = nullptr;
    delete project_;
    free_packet_ring();
  }
  void add_filter(uint8_t kind, const char* expression) {
    auto* record = new FilterRecord{};
    record->kind = kind;
    std::snprintf(record->expression, sizeof record->expression, "%s", expression);
    project_->filters->AddTail(record);
    ++project_->filter_count;
  }
  void clear_filters() {
    for (FilterRecord* record : project_->filters->items<FilterRecord>()) delete record;
    project_->filters->RemoveAll();
    project_->filter_count = 0;
  }
  void start(const char* device) {
    service_ = new CServiceThread;
    ASSERT_TRUE(service_->Create(true, false));
    service_->PostCommand(kCommandStartCapture, device, "1");
    ASSERT_TRUE(wait_until([] { return live_capture_open(); }, 10s)) << "capture did not open";
  }
  void stop() { ASSERT_TRUE(service_->StopCaptureAndWait(5s)); }

  testsupport::TempDir dir_;
  testsupport::ScopedInstallDir install_{dir_};
  MessageRecorder messages_;
  ProjectInfo* project_ = nullptr;
  CServiceThread* service_ = nullptr;
  NetnsVeth* netns_ = nullptr;
};

TEST_F(LiveCaptureTest, LoopbackDatagramsReachTheRingAndTheCaptureFile) {
  Watchdog watchdog(60s, "loopback capture");
  int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t port = ntohs(address.sin_port);
  // lo is shared with the rest of the machine: the project's own filter keeps this test's datagrams.
  std::string expression = "udp dst port " + std::to_string(port);
  add_filter(kFilterPort, expression.c_str());

  start("lo");
  ASSERT_TRUE(wait_until([] { return g_filter_in_force.load(); }, 5s));
  EXPECT_EQ(live_capture_info().link_type, DLT_EN10MB);
  EXPECT_EQ(live_capture_info().snaplen, 65535);
  constexpr int kCount = 50;
  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (int i = 0; i < kCount; ++i) {
    std::string payload = "quarvex " + std::to_string(i);
    ASSERT_GT(::sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ::close(sender);
  ::close(receiver);
  ASSERT_TRUE(wait_until([&] { return ring_records(port, port).size() == kCount; }, 10s))
      << ring_records(port, port).size();
  ASSERT_TRUE(wait_until([] { return get_captured_count() >= kCount; }, 5s)) << get_captured_count();
  stop();
  EXPECT_EQ(get_captured_count(), 0u);
  EXPECT_EQ(g_packet_count.load(), uint32_t{kCount});
  for (const Seen& s : ring_records(port, port)) EXPECT_EQ(s.dst_addr, "127.0.0.1");

  auto files = capture_files();
  ASSERT_EQ(files.size(), 1u);
  int status = -1;
  std::string out = testsupport::program_output({"capinfos", "-c", "-M", files[0].string()}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Number of packets:   " + std::to_string(kCount)), std::string::npos) << out;
  EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(LiveCaptureTest, VethFramesAreAllCapturedAndSavedUnfiltered) {
  Watchdog watchdog(60s, "veth capture");
  ENTER_NAMESPACE();
  testsupport::RecordingHooks hooks;
  start(NetnsVeth::kCaptureSide);
  EXPECT_FALSE(g_filter_in_force.load());
  constexpr int kCount = 200;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kCount; ++i) frames.push_back(udp_frame("10.201.0.77", 5000, 60 + i));
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  ASSERT_TRUE(wait_until([&] { return g_packet_count.load() >= kCount; }, 10s)) << g_packet_count.load();
  // The received count the status row shows catches up on the now idle link.
  EXPECT_TRUE(wait_until([] { return get_captured_count() == kCount; }, 5s)) << get_captured_count();
  stop();
  EXPECT_EQ(g_packet_count.load(), uint32_t{kCount});
  auto seen = ring_records(5000, 5000);
  ASSERT_EQ(seen.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i].wire_length, uint32_t(60 + i));

  auto files = capture_files();
  ASSERT_EQ(files.size(), 1u);
  int status = -1;
  std::string out = testsupport::program_output(
      {"tshark", "-n", "-r", files[0].string(), "-T", "fields", "-e", "frame.len", "-e", "udp.dstport"}, &status);
  EXPECT_EQ(status, 0);
  std::string expected;
  for (int i = 0; i < kCount; ++i) expected += std::to_string(60 + i) + "\t5000\n";
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(hooks.notices().empty()) << "nothing was lost: nothing to tell";
}

TEST_F(LiveCaptureTest, TheProjectFilterKeepsOnlyMatchingFrames) {
  Watchdog watchdog(60s, "filtered capture");
  add_filter(kFilterAddress, "host 10.201.0.50");
  add_filter(kFilterSize, "less 200");
  add_filter(kFilterAddress, "host 10.201.0.51");
  add_filter(kFilterPort, "udp port 5000");
  ENTER_NAMESPACE();
  start(NetnsVeth::kCaptureSide);
  ASSERT_TRUE(wait_until([] { return g_filter_in_force.load(); }, 5s));
  struct Case {
    const char* dst;
    uint16_t port;
    size_t size;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"10.201.0.50", 5000, 100, true},  {"10.201.0.51", 5000, 150, true}, {"10.201.0.52", 5000, 100, false},
      {"10.201.0.50", 5001, 100, false}, {"10.201.0.50", 5000, 300, false}, {"10.201.0.51", 5000, 200, true},
      {"10.201.0.51", 5000, 201, false}, {"10.201.0.50", 5000, 60, true},
  };
  std::vector<std::vector<uint8_t>> frames;
  std::vector<Seen> expected;
  for (const Case& c : cases) {
    frames.push_back(udp_frame(c.dst, c.port, c.size));
    if (c.kept) expected.push_back({c.dst, c.port, static_cast<uint32_t>(c.size)});
  }
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  // The last case is kept: once it is in, every frame before it has been seen.
  ASSERT_TRUE(wait_until([&] { return ring_records(0, 65535).size() >= expected.size(); }, 10s));
  stop();
  auto seen = ring_records(0, 65535);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].dst_addr, expected[i].dst_addr) << i;
    EXPECT_EQ(seen[i].dst_port, expected[i].dst_port) << i;
    EXPECT_EQ(seen[i].wire_length, expected[i].wire_length) << i;
  }
  EXPECT_TRUE(messages_.texts().empty());
}

// A filter the helper cannot use is told once, as one that does not compile, and the capture runs without
// it: one that does not compile, and one longer than the helper reads (4,200 conditions of 254 characters).
TEST_F(LiveCaptureTest, AFilterThatCannotBeUsedIsReportedOnceAndTheCaptureRunsUnfiltered) {
  Watchdog watchdog(90s, "unusable filters");
  char padded[256];
  std::snprintf(padded, sizeof padded, "%-254s", "udp dst port 5000");
  const std::vector<std::pair<const char*, int>> rows = {{"udp port banana", 1}, {padded, 4200}};
  ENTER_NAMESPACE();
  service_ = new CServiceThread;
  ASSERT_TRUE(service_->Create(true, false));
  for (const auto& [condition, count] : rows) {
    SCOPED_TRACE(count);
    clear_filters();
    for (int i = 0; i < count; ++i) add_filter(kFilterPort, condition);
    reset_packet_ring_and_counters();
    const size_t before = messages_.texts().size();
    service_->PostCommand(kCommandStartCapture, NetnsVeth::kCaptureSide, "1");
    ASSERT_TRUE(wait_until([&] { return messages_.texts().size() > before; }, 10s));
    ASSERT_TRUE(wait_until([] { return live_capture_open(); }, 10s)) << "capture did not open";
    std::vector<std::vector<uint8_t>> frames = {udp_frame("10.201.0.1", 1, 60), udp_frame("10.201.0.1", 2, 60),
                                                udp_frame("10.201.0.1", 3, 60)};
    ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
    ASSERT_TRUE(wait_until([&] { return ring_records(1, 3).size() == 3; }, 10s));
    EXPECT_FALSE(g_filter_in_force.load());
    stop();
    EXPECT_EQ(messages_.texts().size(), before + 1);
    EXPECT_EQ(messages_.texts().back(), "过滤器配置不正确，忽略...!");
  }
}

// The filter reaches the helper whatever its length (here 206 KB: 800 conditions of 254 characters, most of
// them blanks), and the helper installs it.
TEST_F(LiveCaptureTest, AFilterOfTwoHundredKilobytesReachesTheHelperAndIsInForce) {
  Watchdog watchdog(60s, "long filter");
  char condition[256];
  std::snprintf(condition, sizeof condition, "%-254s", "udp dst port 5000");
  for (int i = 0; i < 800; ++i) add_filter(kFilterPort, condition);
  ASSERT_GT(build_filter_expression(project_->filters).size(), 200u * 1024);
  ENTER_NAMESPACE();
  start(NetnsVeth::kCaptureSide);
  ASSERT_TRUE(wait_until([] { return g_filter_in_force.load(); }, 10s));
  EXPECT_GT(promiscuity(NetnsVeth::kCaptureSide), 0) << "the adapter opened in promiscuous mode";
  std::vector<std::vector<uint8_t>> frames;
  for (uint16_t port : {5001, 5000, 5002, 5000}) frames.push_back(udp_frame("10.201.0.77", port, 100));
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  // The last frame is kept: once it is in, every frame before it has been seen.
  ASSERT_TRUE(wait_until([] { return ring_records(0, 65535).size() >= 2; }, 10s));
  stop();
  EXPECT_EQ(ring_records(0, 65535).size(), 2u);
  EXPECT_EQ(ring_records(5000, 5000).size(), 2u);
  EXPECT_TRUE(messages_.texts().empty());
}

// 6,000 host conditions do not compile within the helper's bounds (libpcap's optimiser would need gigabytes
// and hours): the operator is told as for a filter that does not compile, and the capture runs without it.
TEST_F(LiveCaptureTest, AFilterThatCannotBeCompiledWithinTheBoundsIsReportedAndTheCaptureRunsUnfiltered) {
  Watchdog watchdog(120s, "filter beyond the bounds");
  for (int i = 0; i < 6000; ++i) {
    const std::string host = "host 10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256);
    add_filter(kFilterAddress, host.c_str());
  }
  ENTER_NAMESPACE();
  start(NetnsVeth::kCaptureSide);
  EXPECT_EQ(messages_.count("过滤器配置不正确，忽略...!"), 1u);
  std::vector<std::vector<uint8_t>> frames = {udp_frame("10.201.0.1", 1, 60), udp_frame("10.201.0.1", 2, 60)};
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  ASSERT_TRUE(wait_until([&] { return ring_records(1, 2).size() == 2; }, 10s));
  EXPECT_FALSE(g_filter_in_force.load());
  stop();
  EXPECT_EQ(messages_.texts().size(), 1u);
}

// The helper compiles the filter before it opens the adapter, in a child process, and hears the stop
// meanwhile. 1,000 host conditions keep the compile busy for many seconds within its memory bound.
TEST_F(LiveCaptureTest, AStopDuringTheCompileOfTheFilterEndsTheHelperBeforeAnyAdapterOpened) {
  Watchdog watchdog(60s, "stop during the compile");
  for (int i = 0; i < 1000; ++i) {
    const std::string host = "host 10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    add_filter(kFilterAddress, host.c_str());
  }
  ENTER_NAMESPACE();
  service_ = new CServiceThread;
  ASSERT_TRUE(service_->Create(true, false));
  service_->PostCommand(kCommandStartCapture, NetnsVeth::kCaptureSide, "1");
  std::vector<pid_t> compiling;
  ASSERT_TRUE(wait_until(
      [&] {
        const pid_t helper = capture_helper_pid();
        if (helper > 0) compiling = children_of(helper);
        return !compiling.empty();
      },
      10s));
  EXPECT_EQ(promiscuity(NetnsVeth::kCaptureSide), 0);
  EXPECT_FALSE(live_capture_open());
  stop();
  EXPECT_EQ(capture_helper_pid(), -1);
  for (pid_t child : compiling) EXPECT_NE(::kill(child, 0), 0) << "the compile goes on after the stop";
  EXPECT_TRUE(messages_.texts().empty());
  EXPECT_EQ(g_packet_count.load(), 0u);
}

// The capture helper's records, its body kept as text.
struct HelperRecord {
  uint32_t type;
  std::string body;
};

// Starts the capture helper directly, as a member of the capture group may start it, on the device with the
// given descriptor as its filter, and reads its records to its end; the stop is given once the adapter is
// open. *promiscuity_then: the device's promiscuity when the first record came.
std::vector<HelperRecord> run_capture_helper(int filter_fd, const char* device, int* promiscuity_then) {
  int stop[2] = {-1, -1}, records[2] = {-1, -1}, statistics[2] = {-1, -1};
  std::vector<HelperRecord> seen;
  if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(records, O_CLOEXEC) != 0 || ::pipe2(statistics, O_CLOEXEC) != 0)
    return seen;
  const std::string program = capture_helper_path().string();
  const std::string parent = std::to_string(::getpid());
  std::vector<std::string> args = {program, device, "65535", "1", "1000", parent};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* environment[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::pair<int, int> descriptors[] = {
      {stop[0], 0}, {records[1], 1}, {statistics[1], kHelperStatisticsFd}, {filter_fd, kHelperFilterFd}};
  for (const auto& [from, to] : descriptors) posix_spawn_file_actions_adddup2(&actions, from, to);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {stop[0], records[1], statistics[1]}) ::close(fd);
  std::string stream;
  bool ended = rc != 0;
  while (!ended) {
    pollfd wait{records[0], POLLIN, 0};
    char buffer[65536];
    const ssize_t n = ::poll(&wait, 1, 30000) == 1 ? ::read(records[0], buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    stream.append(buffer, static_cast<size_t>(n));
    CaptureRecordHead head;
    while (!ended && stream.size() >= sizeof head) {
      std::memcpy(&head, stream.data(), sizeof head);
      if (stream.size() < sizeof head + head.length) break;
      if (seen.empty()) *promiscuity_then = promiscuity(device);
      seen.push_back({head.type, stream.substr(sizeof head, head.length)});
      stream.erase(0, sizeof head + head.length);
      if (head.type == kRecordOpened && stop[1] >= 0) {
        ::close(stop[1]);
        stop[1] = -1;
      }
      ended = head.type == kRecordEnd;
    }
  }
  for (int fd : {stop[1], records[0], statistics[0]}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc == 0) {
    ::kill(pid, SIGKILL);  // gone already unless it hung
    ::waitpid(pid, nullptr, 0);
  }
  return seen;
}

// An anonymous file holding the text, read from its start.
int memory_file(const std::string& text) {
  const int fd = ::memfd_create("filter", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Descriptor 4 of the helper must be a regular file (the anonymous file the program gives) of at most 1 MiB:
// anything else is refused as a wrong argument at once, before any adapter opens (a FIFO would block the
// read, /dev/zero would fill the helper's memory).
TEST_F(LiveCaptureTest, TheHelperTakesItsFilterOnlyFromARegularFileOfAtMostOneMebibyte) {
  Watchdog watchdog(120s, "filter descriptors");
  ENTER_NAMESPACE();
  const fs::path fifo = dir_.path() / "filter.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bounded = "udp dst port 5000";
  bounded.resize(kHelperFilterMaxBytes, ' ');
  struct Row {
    const char* what;
    std::function<int()> open;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"a FIFO nobody writes to", [&] { return ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); }, false},
      {"/dev/zero", [] { return ::open("/dev/zero", O_RDONLY | O_CLOEXEC); }, false},
      {"a file one byte over the bound", [&] { return memory_file(bounded + " "); }, false},
      {"a file of the bound", [&] { return memory_file(bounded); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int fd = row.open();
    ASSERT_GE(fd, 0);
    int promiscuity_then = -1;
    const std::vector<HelperRecord> records = run_capture_helper(fd, NetnsVeth::kCaptureSide, &promiscuity_then);
    ::close(fd);
    std::vector<uint32_t> types;
    for (const HelperRecord& r : records) types.push_back(r.type);
    if (!row.accepted) {
      EXPECT_EQ(types, (std::vector<uint32_t>{kRecordRefused, kRecordEnd}));
      if (!records.empty()) {
        EXPECT_EQ(records[0].body, "抓包程序的参数不正确");
      }
      EXPECT_EQ(promiscuity_then, 0);
      continue;
    }
    ASSERT_EQ(types, (std::vector<uint32_t>{kRecordOpened, kRecordStatistics, kRecordEnd}));
    CaptureOpened opened;
    ASSERT_EQ(records[0].body.size(), sizeof opened);
    std::memcpy(&opened, records[0].body.data(), sizeof opened);
    EXPECT_EQ(opened.filter_in_force, 1);
    EXPECT_EQ(promiscuity_then, 1) << "the check of the refusals would prove nothing";
  }
}

TEST_F(LiveCaptureTest, MethodFourOpensWithSnapshotLength96) {
  Watchdog watchdog(60s, "method 4");
  project_->analysis_method = kMethodFastIpOnly;
  ENTER_NAMESPACE();
  start(NetnsVeth::kCaptureSide);
  EXPECT_EQ(live_capture_info().snaplen, 96);
  std::vector<std::vector<uint8_t>> frames(5, udp_frame("10.201.0.77", 5000, 500));
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  ASSERT_TRUE(wait_until([] { return g_packet_count.load() >= 5; }, 10s));
  stop();
  auto files = capture_files();
  ASSERT_EQ(files.size(), 1u);
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(files[0].c_str(), errbuf);
  ASSERT_NE(p, nullptr) << errbuf;
  EXPECT_EQ(pcap_snapshot(p), 96);
  pcap_pkthdr* h;
  const u_char* d;
  int n = 0;
  while (pcap_next_ex(p, &h, &d) == 1) {
    EXPECT_EQ(h->caplen, 96u);
    EXPECT_EQ(h->len, 500u);
    ++n;
  }
  pcap_close(p);
  EXPECT_EQ(n, 5);
}

// The run ends by itself: no capture thread, no live handle, the file closed with every frame seen, and
// the message says why.
TEST_F(LiveCaptureTest, AnAdapterThatVanishesEndsTheCaptureWithAMessage) {
  Watchdog watchdog(60s, "vanishing adapter");
  ENTER_NAMESPACE();
  start(NetnsVeth::kCaptureSide);
  std::vector<std::vector<uint8_t>> frames(5, udp_frame("10.201.0.77", 5000, 100));
  ASSERT_TRUE(testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames));
  ASSERT_TRUE(wait_until([] { return g_packet_count.load() >= 5; }, 10s));
  // The message box waits for the operator: by the time it shows, the run must be over.
  std::mutex mutex;
  std::vector<std::string> texts;
  bool over_when_told = false;
  set_message_handler([&](const std::string& text) {
    const bool over = !live_capture_open() && current_capture_path().empty() && !service_->HasCaptureThread();
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
    over_when_told = over;
  });
  ASSERT_EQ(testsupport::run_program({"ip", "link", "del", NetnsVeth::kPeerSide}), 0);
  ASSERT_TRUE(wait_until([&] { std::lock_guard<std::mutex> lock(mutex); return !texts.empty(); }, 10s));
  EXPECT_FALSE(service_->HasCaptureThread()) << "the capture still looks running";
  EXPECT_FALSE(live_capture_open());
  EXPECT_TRUE(current_capture_path().empty());
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("网卡[qva]抓包中止"), std::string::npos) << texts[0];
    EXPECT_TRUE(over_when_told);
  }
  set_message_handler(nullptr);
  auto files = capture_files();
  ASSERT_EQ(files.size(), 1u);
  int status = -1;
  std::string out = testsupport::program_output({"capinfos", "-c", "-M", files[0].string()}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Number of packets:   5"), std::string::npos) << out;
  stop();
}

// The capture helper checks the device against the system's interfaces: only Ethernet and loopback
// interfaces open, and every refusal reaches the operator as one message; no capture runs. An interface
// that is down is refused with libpcap's reason, said once.
TEST_F(LiveCaptureTest, DevicesThatAreNoEthernetInterfaceAreRefusedWithAMessage) {
  Watchdog watchdog(120s, "refused devices");
  ENTER_NAMESPACE();
  struct Row {
    std::string device;
    std::vector<std::string> make;  // the ip command that makes it in the namespace, empty: none
    std::string message;
    bool up = true;  // the link made is set up
  };
  const std::vector<Row> rows = {
      {"any", {}, "网卡[any]打开失败: 系统中没有这个网卡"},
      {"qvnone", {}, "网卡[qvnone]打开失败: 系统中没有这个网卡"},
      {"../lo", {}, "网卡名称不正确, 不能抓包"},
      {"qvip", {"ip", "link", "add", "qvip", "type", "ipip", "local", "10.201.0.1", "remote", "10.201.0.9"},
       "网卡[qvip]的链路类型(IPIP)不是以太网, 不能抓包"},
      {"qvtun", {"ip", "tuntap", "add", "dev", "qvtun", "mode", "tun"}, "网卡[qvtun]的链路类型(NONE)不是以太网, 不能抓包"},
      {"qvnl", {"ip", "link", "add", "qvnl", "type", "nlmon"}, "网卡[qvnl]的链路类型(NETLINK)不是以太网, 不能抓包"},
      // libpcap's detail repeats its status text here: the reason is said once.
      {"qvdown", {"ip", "link", "add", "qvdown", "type", "veth", "peer", "name", "qvdown1"},
       "网卡[qvdown]打开失败: That device is not up", false},
  };
  service_ = new CServiceThread;
  ASSERT_TRUE(service_->Create(true, false));
  int made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.device);
    if (!row.make.empty()) {
      if (testsupport::run_program(row.make) != 0) continue;  // the kernel here lacks that kind of link
      ++made;
      if (row.up) testsupport::run_program({"ip", "link", "set", row.device, "up"});
    }
    const size_t before = messages_.texts().size();
    service_->PostCommand(kCommandStartCapture, row.device.c_str(), "1");
    ASSERT_TRUE(wait_until([&] { return messages_.texts().size() > before; }, 10s));
    EXPECT_EQ(messages_.texts().back(), row.message);
    EXPECT_FALSE(live_capture_open());
    stop();
    EXPECT_EQ(messages_.texts().size(), before + 1);
    EXPECT_EQ(capture_helper_pid(), -1);
  }
  EXPECT_GT(made, 0) << "no link of another type could be made here";
}

// A flood the capture cannot keep up with (every saved packet costs 50 µs here): the received and dropped
// counts the status row shows still move while it lasts, and at the end of the run the output pane is told
// how many packets the kernel dropped.
TEST_F(LiveCaptureTest, StatisticsArePublishedDuringAFloodAndTheLossIsToldAtTheEnd) {
  Watchdog watchdog(120s, "statistics during a flood");
  ENTER_NAMESPACE();
  testsupport::RecordingHooks hooks;
  struct SlowSave {
    decltype(g_intake_calls.save_packet) saved = g_intake_calls.save_packet;
    SlowSave() {
      g_intake_calls.save_packet = [](const CaptureHeader*, const uint8_t*) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      };
    }
    ~SlowSave() { g_intake_calls.save_packet = saved; }
  } slow;
  start(NetnsVeth::kCaptureSide);
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(NetnsVeth::kPeerSide));
    to.sll_halen = 6;
    const auto frame = udp_frame("10.201.0.77", 5000, 60);
    while (flooding.load()) {
      ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
  });
  // Three different received counts while the flood goes on: the statistics keep coming.
  std::set<uint32_t> seen;
  const bool moving = wait_until(
      [&] {
        uint32_t received = live_capture_statistics().received;
        if (received != 0) seen.insert(received);
        return seen.size() >= 3;
      },
      20s);
  const LiveCaptureStatistics during = live_capture_statistics();
  // The flood goes on until the kernel's buffer overflows.
  const bool dropping = wait_until([] { return live_capture_statistics().dropped > 0; }, 30s);
  flooding = false;
  flood.join();
  stop();
  EXPECT_TRUE(moving) << "received counts seen during the flood: " << seen.size();
  EXPECT_GT(during.received, 0u);
  ASSERT_TRUE(dropping);
  const std::vector<std::string> notices = hooks.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("网卡[qva]抓包结束: 共收到", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].find("个来不及处理, 被内核丢弃"), std::string::npos) << notices[0];
}

// The loss told at the end of a run: what the helper received and how many of those the kernel dropped.
TEST(DroppedPacketsNotice, TellsTheReceivedAndTheDroppedCounts) {
  LiveCaptureStatistics statistics;
  statistics.received = 1234567;
  statistics.dropped = 4321;
  EXPECT_EQ(dropped_packets_notice("eth0", statistics),
            "网卡[eth0]抓包结束: 共收到1,234,567个网络包, 其中4,321个来不及处理, 被内核丢弃");
}

TEST_F(LiveCaptureTest, StopRightAfterStartOnTheVethNeverHangs) {
  Watchdog watchdog(120s, "veth start and stop");
  ENTER_NAMESPACE();
  service_ = new CServiceThread;
  ASSERT_TRUE(service_->Create(true, false));
  std::vector<std::vector<uint8_t>> frames(20, udp_frame("10.201.0.77", 5000, 100));
  for (int i = 0; i < 20; ++i) {
    service_->PostCommand(kCommandStartCapture, NetnsVeth::kCaptureSide, "1");
    if (i % 2) testsupport::send_raw_frames(NetnsVeth::kPeerSide, frames);
    ASSERT_TRUE(service_->StopCaptureAndWait(5s)) << "round " << i;
    EXPECT_FALSE(live_capture_open());
  }
  EXPECT_TRUE(messages_.texts().empty());
}

// A warning of the adapter's activation is posted: the capture thread goes on with the frames that follow
// it while the box is still open (a box that waited would hold the thread, and the pipe and the kernel's
// buffer would fill). A stand-in helper sends the warning: no adapter here gives one.
TEST(CaptureHelperRecords, AnActivationWarningIsPostedAndTheFramesAfterItAreHandled) {
  Watchdog watchdog(60s, "activation warning");
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install{dir};
  ProjectInfo* project = create_project();
  std::snprintf(project->number, sizeof project->number, "0000000000");
  g_project = project;
  ASSERT_TRUE(allocate_packet_ring(100));
  reset_packet_ring_and_counters();
  std::mutex mutex;
  std::vector<std::string> posted;
  std::vector<std::string> waited;
  std::atomic<bool> answered{false};
  struct Restore {
    ~Restore() {
      set_capture_helper_path({});
      set_message_handler(nullptr);
      set_message_poster(nullptr);
    }
  } restore;
  // Posted boxes stay open; a box that waits is answered only at the end of the test.
  set_message_poster([&](const std::string& text, std::function<void()>) {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(text);
  });
  set_message_handler([&](const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      waited.push_back(text);
    }
    wait_until([&] { return answered.load(); }, 60s);
  });
  set_capture_helper_path(FAKE_CAPTURE_HELPER);
  auto* service = new CServiceThread;
  ASSERT_TRUE(service->Create(true, false));
  service->PostCommand(kCommandStartCapture, "qvfake", "1");
  const bool handled = wait_until([] { return ring_records(1, 5).size() == 5; }, 10s);
  answered = true;
  EXPECT_TRUE(service->StopCaptureAndWait(5s));
  testsupport::end_capture_session(service, project);
  EXPECT_TRUE(handled) << "frames handled while the warning was open: " << g_packet_count.load();
  EXPECT_EQ(posted, std::vector<std::string>{"网卡[qvfake]: Warning - the stand-in warns"});
  EXPECT_TRUE(waited.empty());
}

}  // namespace
