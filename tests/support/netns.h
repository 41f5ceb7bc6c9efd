// A network namespace with a veth pair, made and removed by a test, and the tools live-capture tests use:
// running iproute2 without a shell, sending raw frames, and a watchdog that ends a hung test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

bool running_as_root();
// Runs a program with an argument vector (searched in PATH), output discarded unless verbose; returns its
// exit status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, bool quiet = true);
// Starts a program (searched in PATH) with its standard output on a pipe whose reading end goes to
// *output_fd, and its standard error discarded unless keep_errors. Returns its process id, -1 when it could
// not be started (*output_fd is then -1).
int spawn_with_output(const std::vector<std::string>& argv, int* output_fd, bool keep_errors = false);
// Runs a program and returns what it wrote to standard output (empty when it could not be started).
std::string program_output(const std::vector<std::string>& argv, int* exit_status = nullptr);

struct VethSetup {
  std::string capture_mac = "02:51:56:00:00:01";  // of the capture side "qva"
  std::string peer_mac = "02:51:56:00:00:02";     // of the sending side "qvb"
  std::string capture_address = "10.201.0.1/24";
  std::string peer_address = "10.201.0.2/24";
  std::string default_gateway = "10.201.0.254";  // default route over qva; empty: none
};

// Namespace "qv<pid>_<n>" holding the veth pair qva <-> qvb (IPv6 off, so that the links stay quiet).
// Frames sent on qvb arrive on qva. Removed by the destructor.
class NetnsVeth {
 public:
  explicit NetnsVeth(const VethSetup& setup = VethSetup());
  ~NetnsVeth();
  NetnsVeth(const NetnsVeth&) = delete;
  NetnsVeth& operator=(const NetnsVeth&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  static constexpr const char* kCaptureSide = "qva";
  static constexpr const char* kPeerSide = "qvb";

  // Moves the calling thread into the namespace; threads it creates afterwards start there too.
  bool enter();
  // Returns the calling thread to the namespace it came from.
  void leave();

 private:
  std::string name_;
  bool ok_ = false;
  int saved_ns_fd_ = -1;
};

// Sends each frame once on the interface (of the calling thread's namespace) through a raw packet socket.
bool send_raw_frames(const std::string& interface_name, const std::vector<std::vector<uint8_t>>& frames);

// Aborts the test program when it is not disarmed (destroyed) within the time-out: a threaded test never
// hangs the suite.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds timeout, std::string what);
  ~Watchdog();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string what_;
  std::thread thread_;
};

// Records every show_message text while it lives (thread-safe); restores the default handler afterwards.
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  std::vector<std::string> texts();
  size_t count(const std::string& text);

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Polls the condition every 5 ms until it holds or the time-out passes; returns its last value.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
