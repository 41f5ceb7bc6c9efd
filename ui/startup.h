// Start-up of the program as a table of steps. Every step that reaches the engine goes through a loader
// (a std::function with the engine's call as its default), so tests can record the order and the program
// links with what the engine provides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/main_frame.h"

class wxFileConfig;
class wxFileHistory;
class wxSingleInstanceChecker;
class ActivationListener;

struct StartupLoaders {
  std::function<void()> install_crash_handler;
  // True when start-up may go on (no other instance of this user runs).
  std::function<bool(const std::string& name)> check_single_instance;
  // Gives the single-instance lock back (its file goes); called while the toolkit still runs.
  std::function<void()> end_single_instance;
  std::function<void()> prepare_name_maps;
  std::function<void()> init_install_dir;
  std::function<bool(int32_t capacity)> allocate_packet_ring;
  std::function<bool(int32_t capacity)> allocate_filtered_packets;
  std::function<void()> enumerate_adapters;
  std::function<void()> create_first_project;
  std::function<void(const std::filesystem::path& file)> open_ip_database;
  std::function<void()> set_subnet_masks;
  std::function<void()> load_dyndomain_patterns;
  std::function<void()> load_feature_signatures;
  std::function<void()> load_port_names;
  std::function<void()> load_performance_settings;
  std::function<void()> start_engine_threads;
};

// The engine's calls (engine_bridge.cpp).
StartupLoaders default_startup_loaders();
FrameServices default_frame_services();

class Startup {
 public:
  Startup(std::vector<std::string> arguments, StartupLoaders loaders, FrameServices services);
  ~Startup();

  // Runs the steps in order; false ends start-up (the step that failed has told the operator, except
  // the single-instance test, which ends silently).
  bool Run();
  // Names of the steps that ran, in order.
  const std::vector<std::string>& completed() const { return completed_; }
  CMainFrame* frame() const { return frame_; }
  wxFileConfig* config() const { return config_.get(); }
  wxFileHistory* history() const { return history_.get(); }
  int32_t ring_capacity() const { return ring_capacity_; }

  // Writes the recent-file list back to the configuration.
  void SaveHistory();
  // Start-up ended because another instance of this user runs: nothing to do, nothing went wrong.
  bool ended_for_other_instance() const { return other_instance_; }
  // The end of the program (and of a start-up that failed): stops listening for activation requests and
  // gives the single-instance lock back. Called while the toolkit still runs; later calls do nothing.
  void Shutdown();

 private:
  struct Step {
    const char* name;
    std::function<bool()> run;
  };
  std::vector<Step> Steps();

  std::vector<std::string> arguments_;
  StartupLoaders loaders_;
  FrameServices services_;
  std::vector<std::string> completed_;
  std::unique_ptr<wxFileConfig> config_;
  std::unique_ptr<wxFileHistory> history_;
  std::unique_ptr<ActivationListener> activation_;
  CMainFrame* frame_ = nullptr;
  int32_t ring_capacity_ = 0;
  bool single_instance_tested_ = false;
  bool other_instance_ = false;
  bool instance_checker_made_ = false;
};
