#include "engine/capture/live_capture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture_helper/capture_protocol.h"
#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/base/messages.h"
#include "engine/base/ui_hooks.h"
#include "engine/alerts/net_filter.h"
#include "engine/packet/packet_record.h"
#include "engine/project/project.h"

namespace {

// Why an adapter did not open is posted: nothing waits for the operator's OK.
PostedMessageKind g_adapter_message;
// So is a warning of the adapter's activation: the capture goes on reading frames meanwhile.
PostedMessageKind g_warning_message;

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_preparing{false};

std::mutex g_end_reason_lock;
std::string g_end_reason;  // why the last capture ended by itself, until taken

// Wakes the capture loop's wait at a stop (made once, kept for the life of the program).
int wake_fd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void drain_wake_fd() {
  uint64_t value;
  while (::read(wake_fd(), &value, sizeof value) > 0) {
  }
}

std::mutex g_published_lock;
LiveCaptureInfo g_published;
LiveCaptureStatistics g_published_stats;
std::atomic<bool> g_live_open{false};

// How often the loop wakes on an idle link (the capture file's flush).
constexpr auto kIdleWait = std::chrono::milliseconds(200);
// How long a helper told to stop may take to hand over what it holds and end before it is killed.
constexpr auto kHelperStopTime = std::chrono::seconds(5);

std::mutex g_helper_lock;
std::filesystem::path g_helper_path;  // empty: beside the program file
std::atomic<pid_t> g_helper_pid{-1};

std::filesystem::path program_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// The helper while it runs: its process, the pipe its records come on, the pipe of its running
// statistics, and the pipe whose end is the stop. The helper's parent-death signal is tied to the thread that started it: the capture thread, which
// outlives it (the destructor waits for it).
struct Helper {
  pid_t pid = -1;
  int records = -1;
  int statistics = -1;
  int control = -1;

  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    close_control();
    if (records >= 0) ::close(records);
    if (statistics >= 0) ::close(statistics);
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      g_helper_pid.store(-1);
    }
  }
  void close_control() {
    if (control >= 0) ::close(control);
    control = -1;
  }
  void kill() const {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

// The filter expression in an anonymous file, read from its start: an expression up to the helper's bound
// (1 MiB) reaches it, which an argument of the command line would not (the kernel limits one to 128 KiB). -1
// on failure (errno tells why).
int filter_descriptor(const std::string& filter) {
  const int fd = ::memfd_create("quarvex-filter", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < filter.size()) {
    const ssize_t n = ::write(fd, filter.data() + done, filter.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      errno = error;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Starts the helper (no shell, no environment): fd 0 the stop pipe, fd 1 the record pipe, fd 2 /dev/null,
// fd 3 the statistics pipe, fd 4 the filter expression. The empty text on success, else why it could not
// start.
std::string start_helper(const char* device_name, int snaplen, int promiscuous, const std::string& filter,
                         Helper* helper) {
  const std::string program = capture_helper_path().string();
  int records[2] = {-1, -1};
  int statistics[2] = {-1, -1};
  int control[2] = {-1, -1};
  int filter_fd = -1;
  auto close_all = [&] {
    for (int* pair : {records, statistics, control}) {
      for (int i = 0; i < 2; ++i) {
        if (pair[i] >= 0) ::close(pair[i]);
      }
    }
    if (filter_fd >= 0) ::close(filter_fd);
  };
  if (::pipe2(records, O_CLOEXEC) != 0 || ::pipe2(statistics, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
      (filter_fd = filter_descriptor(filter)) < 0) {
    const int error = errno;
    close_all();
    return std::strerror(error);
  }
  // A larger pipe carries a burst of frames between two reads of the capture thread.
  ::fcntl(records[0], F_SETPIPE_SZ, 1 << 20);
  const std::string snaplen_text = std::to_string(snaplen);
  const std::string promiscuous_text = promiscuous != 0 ? "1" : "0";
  const std::string timeout_text = std::to_string(kCaptureReadTimeoutMs);
  const std::string parent_text = std::to_string(::getpid());
  char* argv[kHelperArgCount + 1] = {};
  argv[0] = const_cast<char*>(program.c_str());
  argv[kHelperArgDevice] = const_cast<char*>(device_name);
  argv[kHelperArgSnaplen] = const_cast<char*>(snaplen_text.c_str());
  argv[kHelperArgPromiscuous] = const_cast<char*>(promiscuous_text.c_str());
  argv[kHelperArgTimeout] = const_cast<char*>(timeout_text.c_str());
  argv[kHelperArgParent] = const_cast<char*>(parent_text.c_str());
  char* environment[] = {nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, control[0], 0);
  posix_spawn_file_actions_adddup2(&actions, records[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, statistics[1], kHelperStatisticsFd);
  posix_spawn_file_actions_adddup2(&actions, filter_fd, kHelperFilterFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    return "无法启动抓包程序" + program + ": " + std::strerror(rc);
  }
  ::close(control[0]);
  ::close(records[1]);
  ::close(statistics[1]);
  ::close(filter_fd);
  ::fcntl(records[0], F_SETFL, ::fcntl(records[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(statistics[0], F_SETFL, ::fcntl(statistics[0], F_GETFL) | O_NONBLOCK);
  helper->pid = pid;
  helper->records = records[0];
  helper->statistics = statistics[0];
  helper->control = control[1];
  g_helper_pid.store(pid);
  return {};
}

void publish_statistics(const CaptureStatistics& stats) {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_published_stats.received = stats.received;
  g_published_stats.dropped = stats.dropped;
  g_published_stats.interface_dropped = stats.interface_dropped;
}

// What the records of one run told.
struct RunState {
  bool opened = false;
  bool refused = false;
  bool ended = false;   // the end record came
  bool faulty = false;  // a record that cannot be: the helper is killed
  bool stopping = false;  // the stop was told: frames still in the pipe are not handled
  std::string lost;     // the adapter failed: libpcap's reason
  CaptureStatistics statistics{};  // the newest figures: the end's once they came
  bool final_statistics = false;
};

// The newest of the running statistics the helper sent (each one write of one CaptureStatistics).
void take_running_statistics(int fd, RunState* run) {
  CaptureStatistics newest;
  bool any = false;
  CaptureStatistics batch[64];
  ssize_t n;
  while ((n = ::read(fd, batch, sizeof batch)) > 0) {
    const size_t count = static_cast<size_t>(n) / sizeof(CaptureStatistics);
    if (count == 0) continue;
    newest = batch[count - 1];
    any = true;
  }
  if (!any || !run->opened || run->final_statistics) return;
  run->statistics = newest;
  publish_statistics(newest);
}

std::string body_text(const uint8_t* body, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(body), length);
}

// One record of the helper's stream.
void handle_record(const CaptureRecordHead& head, const uint8_t* body, int snaplen, const ProjectInfo* project,
                   RunState* run) {
  switch (head.type) {
    case kRecordPacket: {
      CapturePacketHead packet;
      if (!run->opened || head.length < sizeof packet) {
        run->faulty = true;
        return;
      }
      std::memcpy(&packet, body, sizeof packet);
      if (packet.captured_length != head.length - sizeof packet ||
          packet.captured_length > static_cast<uint32_t>(snaplen)) {
        run->faulty = true;
        return;
      }
      if (run->stopping) return;
      CaptureHeader header;
      header.ts_sec = packet.ts_sec;
      header.ts_frac = packet.ts_usec;
      header.captured_length = packet.captured_length;
      header.wire_length = packet.wire_length;
      handle_captured_packet(nullptr, &header, body + sizeof packet);
      return;
    }
    case kRecordStatistics:
      if (head.length != sizeof(CaptureStatistics)) {
        run->faulty = true;
        return;
      }
      std::memcpy(&run->statistics, body, sizeof run->statistics);
      run->final_statistics = true;
      if (run->opened) publish_statistics(run->statistics);
      return;
    case kRecordOpened: {
      CaptureOpened opened;
      if (run->opened || head.length != sizeof opened) {
        run->faulty = true;
        return;
      }
      std::memcpy(&opened, body, sizeof opened);
      run->opened = true;
      g_preparing.store(false);
      publish_live_capture(opened.link_type, opened.snaplen);
      g_filter_in_force.store(opened.filter_in_force == 1);
      prepare_capture_folder(project ? project->number : nullptr);
      reload_netdatafilter();
      return;
    }
    case kRecordRefused:
      run->refused = true;
      post_message(g_adapter_message, "%s", body_text(body, head.length).c_str());
      return;
    case kRecordMessage:
      // The filter's two texts wait for the operator's OK before the capture goes on.
      show_message("%s", body_text(body, head.length).c_str());
      return;
    case kRecordWarning:
      post_message(g_warning_message, "%s", body_text(body, head.length).c_str());
      return;
    case kRecordLost:
      run->lost = body_text(body, head.length);
      return;
    case kRecordEnd:
      run->ended = true;
      return;
    default:
      run->faulty = true;
      return;
  }
}

}  // namespace

std::string build_filter_expression(const PtrList* filters) {
  std::string expression;
  if (filters == nullptr) return expression;
  for (uint8_t kind = kFilterAddress; kind <= kFilterSize; ++kind) {
    std::string clause;
    for (FilterRecord* record : filters->items<FilterRecord>()) {
      if (record == nullptr || record->kind != kind) continue;
      if (!clause.empty()) clause += " or ";
      clause.append(record->expression, strnlen(record->expression, sizeof record->expression));
    }
    if (clause.empty()) continue;
    if (!expression.empty()) expression += " and ";
    expression += "(" + clause + ")";
  }
  return expression;
}

void arm_capture() {
  {
    std::lock_guard<std::mutex> lock(g_end_reason_lock);
    g_end_reason.clear();
  }
  g_stop_requested.store(false);
  drain_wake_fd();
}

void request_capture_stop() {
  g_stop_requested.store(true);
  uint64_t one = 1;
  if (::write(wake_fd(), &one, sizeof one) < 0) {
    // The counter is full: a wake-up is pending anyway.
  }
}

bool capture_stop_requested() { return g_stop_requested.load(); }

bool live_capture_preparing() { return g_preparing.load(); }

std::string take_capture_end_reason() {
  std::lock_guard<std::mutex> lock(g_end_reason_lock);
  std::string reason;
  reason.swap(g_end_reason);
  return reason;
}

void close_live_capture() { withdraw_live_capture(); }

std::filesystem::path capture_helper_path() {
  std::lock_guard<std::mutex> lock(g_helper_lock);
  if (!g_helper_path.empty()) return g_helper_path;
  return program_folder() / "quarvex-capture";
}

void set_capture_helper_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(g_helper_lock);
  g_helper_path = path;
}

pid_t capture_helper_pid() { return g_helper_pid.load(); }

std::string dropped_packets_notice(const char* device_name, const LiveCaptureStatistics& statistics) {
  return std::string("网卡[") + device_name + "]抓包结束: 共收到" + format_thousands(statistics.received) +
         "个网络包, 其中" + format_thousands(statistics.dropped) + "个来不及处理, 被内核丢弃";
}

void publish_live_capture(int link_type, int snaplen) {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_published.open = true;
  g_published.link_type = link_type;
  g_published.snaplen = snaplen;
  g_published_stats = {};
  g_live_open.store(true, std::memory_order_release);
}

void withdraw_live_capture() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  g_live_open.store(false, std::memory_order_release);
  g_published = {};
  g_published_stats = {};
}

LiveCaptureInfo live_capture_info() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  return g_published;
}

bool live_capture_open() { return g_live_open.load(std::memory_order_acquire); }

LiveCaptureStatistics live_capture_statistics() {
  std::lock_guard<std::mutex> lock(g_published_lock);
  return g_published_stats;
}

int run_capture(const char* device_name, int promiscuous) {
  g_preparing.store(true);
  struct PreparedOrEnded {
    ~PreparedOrEnded() { g_preparing.store(false); }
  } prepared_or_ended;
  load_performance_settings();
  g_filter_in_force.store(false);
  if (g_stop_requested.load()) return 0;

  const ProjectInfo* project = g_project;
  const int snaplen = (project != nullptr && project->analysis_method == kMethodFastIpOnly) ? 96 : 65535;
  std::string expression = build_filter_expression(project ? project->filters : nullptr);
  if (expression.size() > kHelperFilterMaxBytes) {
    // Longer than the helper reads (and than any filter that compiles within its bounds): told as one that
    // does not compile, and the capture runs without it.
    show_message("%s", "过滤器配置不正确，忽略...!");
    expression.clear();
  }
  Helper helper;
  const std::string failure = start_helper(device_name, snaplen, promiscuous, expression, &helper);
  if (!failure.empty()) {
    post_message(g_adapter_message, "网卡[%s]打开失败: %s", device_name, failure.c_str());
    return -1;
  }

  // The records are read in large pieces and each is handled once it is whole. Past the last read there is
  // always room for the longest record.
  std::vector<uint8_t> buffer(4u << 20);
  size_t start = 0;
  size_t end = 0;
  RunState run;
  pollfd waits[3] = {{helper.records, POLLIN, 0}, {wake_fd(), POLLIN, 0}, {helper.statistics, POLLIN, 0}};
  std::chrono::steady_clock::time_point stop_deadline{};
  bool stop_told = false;
  bool eof = false;
  while (true) {
    if (!stop_told && g_stop_requested.load(std::memory_order_relaxed)) {
      // The end of the stop pipe is the stop: the helper sends its statistics and its end. The frames
      // still on their way are passed over, as a stop leaves those in the kernel's buffer: a stop is prompt
      // whatever the backlog.
      helper.close_control();
      stop_told = true;
      run.stopping = true;
      stop_deadline = std::chrono::steady_clock::now() + kHelperStopTime;
    }
    while (!run.ended && !run.faulty && end - start >= sizeof(CaptureRecordHead)) {
      CaptureRecordHead head;
      std::memcpy(&head, buffer.data() + start, sizeof head);
      if (head.length > kCaptureMaxRecordBody) {
        run.faulty = true;
        break;
      }
      if (end - start < sizeof head + head.length) break;
      handle_record(head, buffer.data() + start + sizeof head, snaplen, project, &run);
      start += sizeof head + head.length;
    }
    if (run.ended || run.faulty) break;
    take_running_statistics(helper.statistics, &run);
    flush_capture_file_if_due();
    if (start == end) {
      start = end = 0;
    } else if (buffer.size() - end < sizeof(CaptureRecordHead) + kCaptureMaxRecordBody) {
      std::memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
    }
    const ssize_t n = ::read(helper.records, buffer.data() + end, buffer.size() - end);
    if (n > 0) {
      end += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof = true;
      break;
    }
    if (stop_told && std::chrono::steady_clock::now() >= stop_deadline) break;
    const int ready = ::poll(waits, 3, static_cast<int>(kIdleWait.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (waits[1].revents & POLLIN)) drain_wake_fd();
  }
  // A helper that broke the stream, or did not end in time after the stop, is ended here.
  if (!run.ended && !eof) helper.kill();
  const bool stopped = g_stop_requested.load();

  if (!run.opened) {
    if (!run.refused && !stopped) post_message(g_adapter_message, "网卡[%s]打开失败: 抓包程序意外结束", device_name);
    return run.refused || !stopped ? -1 : 0;
  }
  // What was captured reaches the disk before anything else happens: the service thread closes the file
  // when it takes the ended capture down.
  flush_capture_file();
  LiveCaptureStatistics statistics;
  statistics.received = run.statistics.received;
  statistics.dropped = run.statistics.dropped;
  statistics.interface_dropped = run.statistics.interface_dropped;
  if (statistics.dropped != 0) {
    ui_hooks().AnalysisNotice(analysis_generation(), dropped_packets_notice(device_name, statistics).c_str());
  }
  if (!run.lost.empty() || (!run.ended && !stopped)) {
    // The live capture is withdrawn at once, so that the status row no longer shows a capture running. The
    // reason is told once the service thread has taken the capture down (a message box waits for the
    // operator, and the file must not stay open meanwhile).
    withdraw_live_capture();
    std::lock_guard<std::mutex> lock(g_end_reason_lock);
    g_end_reason = std::string("网卡[") + device_name + "]抓包中止: " +
                   (run.lost.empty() ? std::string("抓包程序意外结束") : run.lost);
  }
  return 0;
}
