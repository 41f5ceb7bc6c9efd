// The engine's side of start-up and of the main frame's commands. Every engine call of the user
// interface's shell is made here.
#include <wx/defs.h>
#include <wx/evtloop.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "engine/capture/adapter_table.h"
#include "engine/analysis/analysis.h"
#include "engine/packet/classifier.h"
#include "engine/capture/dissection.h"
#include "engine/alerts/dyndomain.h"
#include "engine/config/engine_paths.h"
#include "engine/capture/intake.h"
#include "engine/names/ip_location.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "engine/alerts/trojan.h"
#include "ui/crash_handler.h"
#include "ui/external.h"
#include "ui/news_window.h"
#include "ui/startup.h"
#include "ui/user_config.h"
#include "ui/views/packet_list_model.h"

namespace {

// Made by start-up and deleted by its end (Startup::Shutdown), while the toolkit still runs: a checker
// left to the end of the process would be destroyed after the toolkit has gone.
wxSingleInstanceChecker* g_instance_checker = nullptr;

// The service thread starts the spool thread through a weak reference; this strong one makes sure the
// dissection code is linked into the program.
bool (*volatile g_link_spool_thread)() = &start_spool_thread;

// Waits for the service thread while the GUI keeps handling everything but the operator's input (a
// worker may be waiting for a message box).
bool wait_for_command(uint64_t ticket, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!g_service_thread->IsCommandDone(ticket)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(~wxEVT_CATEGORY_USER_INPUT);
    wxMilliSleep(10);
  }
  return true;
}

// Stops a running capture and waits until the capture thread has ended. False when the service thread
// did not confirm the stop in time.
bool stop_capture_and_wait() {
  if (!g_service_thread) return true;
  uint64_t ticket = g_service_thread->PostCommand(kCommandStopCapture, "", "");
  if (g_project) g_project->start_time = 0;
  return wait_for_command(ticket, 15000);
}

}  // namespace

StartupLoaders default_startup_loaders() {
  StartupLoaders l;
  l.install_crash_handler = [] { install_crash_handler("恒岚网络安全分析工具（单机版）V5.0"); };
  l.check_single_instance = [](const std::string& name) {
    // The lock lives in the operator's own folder, so the test is per user; it lives as long as the process.
    // Without such a folder (a service account) nothing is tested rather than a lock made where it cannot be.
    delete g_instance_checker;
    g_instance_checker = nullptr;
    const std::filesystem::path folder = single_instance_lock_folder();
    if (folder.empty()) return true;
    g_instance_checker = new wxSingleInstanceChecker;
    if (!g_instance_checker->Create(wxString::FromUTF8(name.c_str()) + wxS("-") + wxGetUserId(),
                                    wxString::FromUTF8(folder.c_str())))
      return true;
    return !g_instance_checker->IsAnotherRunning();
  };
  l.end_single_instance = [] {
    delete g_instance_checker;
    g_instance_checker = nullptr;
  };
  // The nine name maps get their empty key when they are constructed.
  // The shipped configuration lies beside the program; the operator's changes go to their own folder.
  l.init_install_dir = [] {
    init_install_dir_from_executable();
    init_user_settings_dir_from_environment();
  };
  l.allocate_packet_ring = [](int32_t capacity) { return allocate_packet_ring(capacity); };
  l.allocate_filtered_packets = [](int32_t capacity) { return alloc_filtered_packets(capacity); };
  l.enumerate_adapters = [] { enumerate_adapters(); };
  l.create_first_project = [] { g_project = create_project(); };
  // A missing database reports itself; start-up goes on.
  l.open_ip_database = [](const std::filesystem::path& file) { open_ip_database(file.c_str()); };
  l.set_subnet_masks = [] { init_subnet_masks(); };
  l.load_dyndomain_patterns = [] { load_dyndomain_patterns(); };
  l.load_feature_signatures = [] { load_feature_signatures(); };
  l.load_port_names = [] { load_port_names(); };
  l.load_performance_settings = [] { load_performance_settings(); };
  l.start_engine_threads = [] {
    (void)g_link_spool_thread;
    start_engine_threads();
  };
  return l;
}

FrameServices default_frame_services() {
  FrameServices s;
  s.make_news_window = [](CMainFrame* frame) { create_news_window(frame); };
  s.now = [] { return static_cast<int64_t>(wxGetUTCTime()); };
  s.capture_running = [] { return g_service_thread != nullptr && g_service_thread->HasCaptureThread(); };
  s.project = [] {
    FrameServices::ProjectState p;
    if (g_project) {
      p.unconfigured = g_project->unconfigured != 0;
      p.analysis_method = g_project->analysis_method;
      p.duration = g_project->duration;
      p.start_time = g_project->start_time;
      p.number = g_project->number;
    }
    return p;
  };
  // A plain start: stop what runs, empty the ring once the capture thread has ended, start on the
  // project's adapter. (The property sheet for a new project and the reset of the statistics windows
  // come with the project commands.)
  s.start_capture = [] {
    if (!g_service_thread || !g_project) return;
    if (!stop_capture_and_wait()) return;
    reset_packet_ring_and_counters();
    g_service_thread->PostCommand(kCommandStartCapture, g_project->device, g_project->promiscuous ? "1" : "0");
    g_project->start_time = static_cast<int32_t>(wxGetUTCTime());
  };
  s.stop_capture = [] {
    if (!g_service_thread) return;
    g_service_thread->PostCommand(kCommandStopCapture, "", "");
    if (g_project) g_project->start_time = 0;
  };
  s.shut_down = [] {
    // The engine threads end before the program's state goes away: first the capture (confirmed by the
    // service thread), then the service and spool threads. The ring is freed only when no capture thread
    // can write into it any more.
    bool stopped = stop_capture_and_wait();
    if (!stopped) return false;
    if (g_service_thread) {
      g_service_thread->Shutdown();
      g_service_thread->Join();
    }
    if (g_spool_thread) {
      g_spool_thread->Terminate(0, false);
      g_spool_thread->Join();
    }
    free_packet_ring();
    return true;
  };
  s.run_external_tool = [](int number, const std::string& project_number) {
    return start_external_tool(external_tool_path(g_install_dir), number, project_number);
  };
  s.open_url = [](const std::string& url) { return open_url_safely(url); };
  // The frame's own project, run-control and search commands (they replace start, stop and refresh).
  s.engine_commands = true;
  s.open_project = [](const std::string& path) {
    if (g_main_frame) g_main_frame->OpenProject(path);
  };
  return s;
}
