/*
 * Spawns helper programs with posix_spawnp and no shell, either waiting for their exit status or
 * handing back a pipe of their standard output. NetnsVeth builds a uniquely named namespace
 * through a sequence of ip commands, turns IPv6 off inside it from a helper thread, and deletes it
 * on destruction; enter() and leave() switch only the calling thread. send_raw_frames writes
 * frames through an AF_PACKET socket. Watchdog aborts the process if it is not destroyed in time,
 * and MessageRecorder collects messages through set_message_handler until it is destroyed.
 */
#include "tests/support/netns.h"

#include "engine/base/messages.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

bool running_as_root() { return ::geteuid() == 0; }

int run_program(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  // The pointers point into argv's strings, so argv must outlive the spawn; the list ends with a
  // null pointer, as exec requires.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // The wait is retried on EINTR; a child ended by a signal yields -1, the same as one that never
  // started.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int spawn_with_output(const std::vector<std::string>& argv, int* output_fd, bool keep_errors) {
  *output_fd = -1;
  int pipe_fds[2];
  // Both ends close on exec; the dup2 onto descriptor 1 gives the child a copy without that flag,
  // so the child inherits only its standard output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (!keep_errors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is already closed, so the reader sees end of file once the child and
  // its descendants close theirs. On success the caller must read, close the descriptor and reap
  // the pid.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  *output_fd = pipe_fds[0];
  return pid;
}

std::string program_output(const std::vector<std::string>& argv, int* exit_status) {
  if (exit_status) *exit_status = -1;
  int output = -1;
  const pid_t pid = spawn_with_output(argv, &output);
  std::string out;
  if (pid > 0) {
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, retrying interrupted reads, before waiting, so a child that fills
    // the pipe is not left blocked.
    while ((n = ::read(output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    ::close(output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

namespace {
std::atomic<int> g_namespace_counter{0};
}

NetnsVeth::NetnsVeth(const VethSetup& s) {
  // The process id and a per-process counter keep names apart between test processes and between
  // objects in one process. A leftover namespace of the same name is deleted first, and that
  // step's failure is ignored.
  name_ = "qv" + std::to_string(::getpid()) + "_" + std::to_string(g_namespace_counter.fetch_add(1));
  run_program({"ip", "netns", "del", name_});
  if (run_program({"ip", "netns", "add", name_}) != 0) return;
  const std::string& n = name_;
  // IPv6 off inside, so that the links send nothing of their own (no router solicitations, no MLD).
  // /proc/sys/net shows the namespace of the thread that opens it: a helper thread enters and writes.
  std::thread([&] {
    // The lambda borrows n by reference, and the join right after keeps it alive; only this
    // short-lived thread changes namespace.
    int fd = ::open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::setns(fd, CLONE_NEWNET) == 0) {
      for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
        int out = ::open(path, O_WRONLY | O_CLOEXEC);
        if (out >= 0) {
          if (::write(out, "1", 1) != 1) std::fprintf(stderr, "cannot write %s\n", path);
          ::close(out);
        }
      }
    }
    ::close(fd);
  }).join();
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "-n", n, "link", "add", kCaptureSide, "type", "veth", "peer", "name", kPeerSide},
      {"ip", "-n", n, "link", "set", kCaptureSide, "address", s.capture_mac},
      {"ip", "-n", n, "link", "set", kPeerSide, "address", s.peer_mac},
      {"ip", "-n", n, "addr", "add", s.capture_address, "dev", kCaptureSide},
      {"ip", "-n", n, "addr", "add", s.peer_address, "dev", kPeerSide},
      {"ip", "-n", n, "link", "set", kCaptureSide, "up"},
      {"ip", "-n", n, "link", "set", kPeerSide, "up"},
      {"ip", "-n", n, "link", "set", "lo", "up"},
  };
  for (const auto& step : steps) {
    if (run_program(step) != 0) {
      std::fprintf(stderr, "netns set-up failed at: %s %s %s %s\n", step[0].c_str(), step[1].c_str(),
                   step[2].c_str(), step[3].c_str());
      return;
    }
  }
  if (!s.default_gateway.empty() &&
      run_program({"ip", "-n", n, "route", "add", "default", "via", s.default_gateway, "dev", kCaptureSide}) != 0) {
    std::fprintf(stderr, "netns default route failed\n");
    return;
  }
  ok_ = true;
}

NetnsVeth::~NetnsVeth() {
  leave();
  if (!name_.empty()) run_program({"ip", "netns", "del", name_});
}

bool NetnsVeth::enter() {
  // Refuses when set-up failed or when the thread has already entered, since saved_ns_fd_ holds
  // the one namespace to return to.
  if (!ok_ || saved_ns_fd_ >= 0) return false;
  saved_ns_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ns_fd_ < 0) return false;
  std::string path = "/run/netns/" + name_;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) ::close(fd);
    ::close(saved_ns_fd_);
    saved_ns_fd_ = -1;
    return false;
  }
  ::close(fd);
  return true;
}

void NetnsVeth::leave() {
  if (saved_ns_fd_ < 0) return;
  if (::setns(saved_ns_fd_, CLONE_NEWNET) != 0) std::perror("setns back");
  ::close(saved_ns_fd_);
  saved_ns_fd_ = -1;
}

bool send_raw_frames(const std::string& interface_name, const std::vector<std::vector<uint8_t>>& frames) {
  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_ifindex = static_cast<int>(if_nametoindex(interface_name.c_str()));
  address.sll_halen = 6;
  // Protocol 0 makes the socket send-only. An unknown interface name gives index 0, so nothing is
  // sent; otherwise sending stops at the first short or failed send.
  bool ok = address.sll_ifindex != 0;
  for (const auto& frame : frames) {
    if (!ok) break;
    std::memcpy(address.sll_addr, frame.data(), 6);
    ssize_t n = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ok = n == static_cast<ssize_t>(frame.size());
  }
  ::close(fd);
  return ok;
}

Watchdog::Watchdog(std::chrono::seconds timeout, std::string what) : what_(std::move(what)) {
  // The thread starts after mutex_, cv_, done_ and what_ are constructed, because they are
  // declared before thread_. If the flag is not set in time, the thread prints and aborts the
  // whole process.
  thread_ = std::thread([this, timeout] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: %s did not finish in time\n", what_.c_str());
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    // Because done_ is set under the lock, the waiting thread either sees it before it waits or is
    // woken by the notify.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

MessageRecorder::MessageRecorder() {
  // The handler holds this, so the destructor removes it before the recorder goes away; handler
  // calls from other threads serialize on mutex_.
  set_message_handler([this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  });
}

MessageRecorder::~MessageRecorder() { set_message_handler(nullptr); }

std::vector<std::string> MessageRecorder::texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

size_t MessageRecorder::count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& t : texts_) n += t == text;
  return n;
}

}  // namespace testsupport
