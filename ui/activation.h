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

// Nothing may replace the current project while the program is in the middle of something that uses
// it: a modal dialog (the property sheet, the replay's dialogs, a message box), a command of the main
// window (a replay, a project command waiting for the capture to stop), or a request that is itself
// being handled. A request that would replace the project waits until all of these have ended, and the
// waiting requests then run in the order they came.
class ProjectChangeGuard {
 public:
  ProjectChangeGuard();
  ~ProjectChangeGuard();
  ProjectChangeGuard(const ProjectChangeGuard&) = delete;
  ProjectChangeGuard& operator=(const ProjectChangeGuard&) = delete;
};
// True while a guard lives or a modal dialog is shown.
bool project_change_blocked();
// Runs the request now when nothing blocks, otherwise as soon as nothing does (GUI thread only).
void run_when_project_free(std::function<void()> request);
// Requests waiting to run.
size_t waiting_project_requests();
// Drops the waiting requests (the end of the program).
void drop_waiting_project_requests();
