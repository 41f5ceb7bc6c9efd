// Requests from outside the program to bring the running instance to the front or to open a project
// file: one line over a Unix socket in a folder only the user can enter. A request is accepted only
// from a process of the same user (checked with the peer's credentials).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// $XDG_RUNTIME_DIR/quarvex/activate, or /tmp/quarvex-<uid>/activate without it.
std::filesystem::path activation_socket_path();

class ActivationListener {
 public:
  // Called on the GUI thread with the line: empty = come to the front, otherwise a project file.
  using Handler = std::function<void(const std::string& path)>;
  ActivationListener() = default;
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  bool Start(Handler handler, const std::filesystem::path& socket_path = activation_socket_path());
  void Stop();

 private:
  void Loop();

  Handler handler_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Sends one request; false when no instance listens.
bool send_activation(const std::string& line, const std::filesystem::path& socket_path = activation_socket_path());
