// The window side of the dissection server: starting it with posix_spawn (no fork of this threaded
// process), one request and one answer per dissection, time limits, and a new server after a crash or a
// time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/capture/dissection_detail.h"
#include "engine/capture/dissection_server.h"
#include "engine/capture/dissection_wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = dissection_wire;
using dissection_detail::send_all;

std::atomic<int> g_start_ms{60000};  // the library's start takes 0.3 to 0.6 s, much more under sanitizers
std::atomic<int> g_answer_ms{10000};

// The running server. Guarded by g_server_lock, which a dissection holds from its request to its answer.
struct Server {
  pid_t pid = 0;
  int fd = -1;
  bool greeted = false;  // its hello was read: the library is started there
  Clock::time_point started;
};
std::mutex& g_server_lock = *new std::mutex;
Server g_server;
std::string& g_program = *new std::string;  // guarded by g_server_lock; empty: beside this program

// A start handed to the spool thread. Guarded by g_spawn_lock (taken by nothing else and never held while
// taking another lock).
enum class SpawnState { kIdle, kAsked, kTaken, kDone };
std::mutex& g_spawn_lock = *new std::mutex;
std::condition_variable& g_spawn_changed = *new std::condition_variable;
bool g_spawner_serving = false;
SpawnState g_spawn_state = SpawnState::kIdle;
std::string g_spawn_program;
pid_t g_spawn_pid = 0;
int g_spawn_fd = -1;

std::string default_program() {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return folder + "/quarvex-dissect";
}

// The server gets what the library and the C library read (home, locale, time zone, temporary and
// configuration folders, the library's own variables, the sanitizers' options), the user who started the
// program through sudo (whom a server started by root dissects as), and nothing that connects it to the
// display, the session bus or the desktop.
bool passed_to_server(const char* entry) {
  static const char* const kNames[] = {"HOME", "USER", "LOGNAME", "PATH", "LANG", "LANGUAGE", "TZ", "TMPDIR",
                                       "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS",
                                       "XDG_CONFIG_DIRS", "SUDO_UID", "SUDO_GID"};
  static const char* const kPrefixes[] = {"LC_", "WIRESHARK_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_"};
  const char* equals = std::strchr(entry, '=');
  if (equals == nullptr) return false;
  const std::string name(entry, static_cast<size_t>(equals - entry));
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  for (const char* p : kPrefixes) {
    if (name.compare(0, std::strlen(p), p) == 0) return true;
  }
  return false;
}

// Starts the server program with its end of a new socket pair as descriptor 3 and no other descriptor of
// ours; *fd gets our end.
bool spawn_server(const std::string& program, pid_t* pid, int* fd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // Above the descriptor it becomes, so that the dup2 below always makes a fresh one without close-on-exec.
  const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, wire::kServerSocket + 1);
  ::close(ends[1]);
  if (theirs < 0) {
    ::close(ends[0]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs, wire::kServerSocket);
  // Standard error stays (the library reports there); every other descriptor (adapters, capture files,
  // the display connection) is closed before the program runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, wire::kServerSocket + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string parent = std::to_string(::getpid());
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--parent"),
                             const_cast<char*>(parent.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    if (passed_to_server(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  if (rc != 0) {
    ::close(ends[0]);
    return false;
  }
  *fd = ends[0];
  return true;
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Starts the server on a thread that lives as long as the program: this one when it is the main thread,
// else the spool thread; this one when the spool thread does not serve (the server then dies with it).
bool launch(const std::string& program, pid_t* pid, int* fd) {
  if (!on_main_thread()) {
    std::unique_lock<std::mutex> lock(g_spawn_lock);
    if (g_spawner_serving && g_spawn_state == SpawnState::kIdle) {
      g_spawn_state = SpawnState::kAsked;
      g_spawn_program = program;
      g_spawn_changed.notify_all();
      g_spawn_changed.wait(lock, [] {
        return g_spawn_state == SpawnState::kDone || (g_spawn_state == SpawnState::kAsked && !g_spawner_serving);
      });
      const bool taken = g_spawn_state == SpawnState::kDone;
      g_spawn_state = SpawnState::kIdle;
      if (taken) {
        *pid = g_spawn_pid;
        *fd = g_spawn_fd;
        return *pid > 0;
      }
    }
  }
  return spawn_server(program, pid, fd);
}

// Ends the server: it reads the end of its socket and returns; one that does not (it dissects, or hangs)
// is killed. With g_server_lock held.
void end_server(bool kill_first) {
  if (g_server.pid <= 0) return;
  if (kill_first) ::kill(g_server.pid, SIGKILL);
  ::close(g_server.fd);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 100 && !kill_first; ++i) {  // up to a second for an orderly end
    done = ::waitpid(g_server.pid, &status, WNOHANG);
    if (done != 0) break;
    ::usleep(10000);
  }
  if (done == 0) {
    ::kill(g_server.pid, SIGKILL);
    while (::waitpid(g_server.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  g_server = Server{};
}

bool start_locked() {
  if (g_server.pid > 0) return true;
  if (g_program.empty()) g_program = default_program();
  Server started;
  if (!launch(g_program, &started.pid, &started.fd)) return false;
  started.started = Clock::now();
  g_server = started;
  return true;
}

enum class Io { kDone, kClosed, kLate };

// Reads exactly `size` bytes before the deadline. Bytes that arrived before it are read even when it has
// passed (a server's hello that waited since the program's start).
Io read_exactly(int fd, void* data, size_t size, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<int64_t>(left, 0, 1000)));
    if (ready < 0 && errno != EINTR) return Io::kClosed;
    if (ready == 0 && left <= 0) return Io::kLate;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::kClosed;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Io::kDone;
}

// A server that has greeted and since then said nothing is waiting for a request; one that has ended (or
// talks out of turn) is replaced.
bool idle_server_alive() {
  pollfd pfd{g_server.fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&pfd, 1, 0) == 0;
}

// A running server whose library has started, started first when needed. With g_server_lock held.
DissectionFault ready_server() {
  if (g_server.pid > 0 && g_server.greeted && !idle_server_alive()) end_server(true);
  if (g_server.pid <= 0 && !start_locked()) return DissectionFault::kUnavailable;
  if (g_server.greeted) return DissectionFault::kNone;
  wire::Hello hello{};
  const auto deadline = g_server.started + std::chrono::milliseconds(g_start_ms.load());
  const Io io = read_exactly(g_server.fd, &hello, sizeof hello, deadline);
  if (io != Io::kDone || hello.magic != wire::kHelloMagic || hello.ready != 1) {
    end_server(true);
    return io == Io::kLate ? DissectionFault::kTimedOut : DissectionFault::kUnavailable;
  }
  g_server.greeted = true;
  return DissectionFault::kNone;
}

}  // namespace

bool start_dissection_server() {
  std::lock_guard<std::mutex> lock(g_server_lock);
  return start_locked();
}

void stop_dissection_server() {
  std::lock_guard<std::mutex> lock(g_server_lock);
  end_server(false);
}

pid_t dissection_server_pid() {
  std::lock_guard<std::mutex> lock(g_server_lock);
  return g_server.pid;
}

void set_dissection_server_program(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_server_lock);
  g_program = path;
}

void set_dissection_time_limits(int start_ms, int answer_ms) {
  g_start_ms.store(start_ms);
  g_answer_ms.store(answer_ms);
}

namespace {

enum class Asked { kAnswered, kServerGone };

// One request to a ready server and its answer. With g_server_lock held.
Asked ask_server(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                 const CaptureHeader& header, bool microseconds, int32_t encapsulation, int* count,
                 DissectionFault* fault) {
  wire::Request request{};
  request.magic = wire::kRequestMagic;
  request.captured = std::min<uint32_t>({header.captured_length, available, wire::kMaxPacketBytes});
  request.header = header;
  request.microseconds = microseconds ? 1u : 0u;
  request.encapsulation = encapsulation;
  request.has_pseudo_header = pseudo_header != nullptr;
  if (pseudo_header) std::memcpy(request.pseudo_header, pseudo_header, sizeof request.pseudo_header);
  if (!send_all(g_server.fd, &request, sizeof request) || !send_all(g_server.fd, bytes, request.captured)) {
    end_server(true);
    return Asked::kServerGone;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(g_answer_ms.load());
  wire::Answer answer{};
  Io io = read_exactly(g_server.fd, &answer, sizeof answer, deadline);
  if (io == Io::kClosed) {
    end_server(true);
    return Asked::kServerGone;
  }
  *fault = DissectionFault::kFailed;
  if (io == Io::kDone && (answer.magic != wire::kAnswerMagic || answer.count < 0 || answer.count > kMaxDetailItems)) {
    end_server(true);
    return Asked::kAnswered;
  }
  if (io == Io::kDone && answer.outcome == wire::Outcome::kDissected) {
    // Items arrive straight into the result array; a cut answer leaves count 0.
    io = read_exactly(g_server.fd, g_detail_items, sizeof(PacketDetailItem) * static_cast<size_t>(answer.count),
                      deadline);
    if (io == Io::kDone) *count = answer.count;
  }
  if (io != Io::kDone) {
    end_server(true);
    *fault = io == Io::kLate ? DissectionFault::kTimedOut : DissectionFault::kCrashed;
    return Asked::kAnswered;
  }
  switch (answer.outcome) {
    case wire::Outcome::kDissected: *fault = DissectionFault::kNone; break;
    case wire::Outcome::kCrashed: *fault = DissectionFault::kCrashed; break;
    case wire::Outcome::kFailed: break;
  }
  return Asked::kAnswered;
}

}  // namespace

namespace dissection_detail {

DissectionFault dissect_in_server(const uint8_t* bytes, uint32_t available, const uint8_t* pseudo_header,
                                  const CaptureHeader& header, bool microseconds, int32_t encapsulation,
                                  int* count) {
  *count = 0;
  std::lock_guard<std::mutex> lock(g_server_lock);
  // A server that ended before it answered was killed from outside (a dissector's crash ends only the
  // child that ran it): the next one is asked once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const DissectionFault fault = ready_server(); fault != DissectionFault::kNone) return fault;
    DissectionFault fault = DissectionFault::kFailed;
    if (ask_server(bytes, available, pseudo_header, header, microseconds, encapsulation, count, &fault) == Asked::kAnswered)
      return fault;
  }
  return DissectionFault::kCrashed;
}

void serve_server_starts(bool serving) {
  std::lock_guard<std::mutex> lock(g_spawn_lock);
  g_spawner_serving = serving;
  g_spawn_changed.notify_all();
}

void wait_for_server_start_request(int wait_ms) {
  std::unique_lock<std::mutex> lock(g_spawn_lock);
  if (!g_spawn_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                [] { return g_spawn_state == SpawnState::kAsked; }))
    return;
  g_spawn_state = SpawnState::kTaken;
  const std::string program = g_spawn_program;
  lock.unlock();
  pid_t pid = 0;
  int fd = -1;
  if (!spawn_server(program, &pid, &fd)) pid = 0;
  lock.lock();
  g_spawn_pid = pid;
  g_spawn_fd = fd;
  g_spawn_state = SpawnState::kDone;
  g_spawn_changed.notify_all();
}

}  // namespace dissection_detail
