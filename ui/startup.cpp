/*
 * Runs program start-up as an ordered list of named steps, each returning whether start-up goes
 * on. Run stops at the first false and records the names of the steps that completed. Engine work
 * goes through loaders_, and an unset loader is skipped or counts as success. Steps share state
 * through members: ring_capacity_ is read in packet_ring and reused in filtered_packets; config_
 * and history_ are made in user_config and handed to the frame; frame_ is used by every later
 * step; single_instance_tested_ decides whether activation listens. Shutdown undoes the listener
 * and the single-instance lock, and the destructor calls it again.
 */
#include "ui/startup.h"

#include <wx/fileconf.h>
#include <wx/filehistory.h>
#include <wx/tooltip.h>
#include <wx/utils.h>

#include "engine/config/engine_paths.h"
#include "ui/activation.h"
#include "ui/command_ids.h"
#include "ui/message_box.h"
#include "ui/replay_command.h"
#include "ui/startup_rules.h"
#include "ui/user_config.h"

namespace {

// An empty function is not called, so an unset loader makes its step do nothing.
void call(const std::function<void()>& fn) {
  if (fn) fn();
}

}  // namespace

Startup::Startup(std::vector<std::string> arguments, StartupLoaders loaders, FrameServices services)
    : arguments_(std::move(arguments)), loaders_(std::move(loaders)), services_(std::move(services)) {}

Startup::~Startup() { Shutdown(); }

void Startup::Shutdown() {
  drop_waiting_project_requests();
  if (activation_) {
    activation_->Stop();
    activation_.reset();
  }
  if (instance_checker_made_) {
    // The flag is cleared before the call, so a repeated Shutdown never gives the lock back twice.
    instance_checker_made_ = false;
    call(loaders_.end_single_instance);
  }
}

std::vector<Startup::Step> Startup::Steps() {
  return {
      {"crash_handler", [this] { call(loaders_.install_crash_handler); return true; }},
      {"single_instance",
       [this] {
         // When the arguments skip the test, single_instance_tested_ stays false, so the
         // activation step later starts no listener.
         if (skips_single_instance_test(arguments_)) return true;
         single_instance_tested_ = true;
         instance_checker_made_ = true;  // the checker is made either way, and given back at the end
         // An unset checker counts as a pass. A refusal ends start-up with no message and sets
         // other_instance_ for ended_for_other_instance.
         if (loaders_.check_single_instance && !loaders_.check_single_instance(kSingleInstanceName)) {
           other_instance_ = true;
           return false;
         }
         return true;
       }},
      {"name_maps", [this] { call(loaders_.prepare_name_maps); return true; }},
      {"install_dir", [this] { call(loaders_.init_install_dir); return true; }},
      {"packet_ring",
       [this] {
         // Read here and reused by filtered_packets, so this step must run first.
         ring_capacity_ = read_max_frame_count(conf_path("system.cfg"));
         if (loaders_.allocate_packet_ring && !loaders_.allocate_packet_ring(ring_capacity_)) {
           message_box(wxString::Format(wxString::FromUTF8("内存不足: 无法分配 %d 个网络包的缓冲区。"), ring_capacity_),
                       MessageCaption::kError, wxOK | wxICON_ERROR);
           return false;
         }
         return true;
       }},
      {"filtered_packets",
       [this] {
         if (loaders_.allocate_filtered_packets && !loaders_.allocate_filtered_packets(ring_capacity_)) {
           message_box(wxString::Format(wxString::FromUTF8("内存不足: 无法分配 %d 个网络包的缓冲区。"), ring_capacity_),
                       MessageCaption::kError, wxOK | wxICON_ERROR);
           return false;
         }
         return true;
       }},
      {"adapters", [this] { call(loaders_.enumerate_adapters); return true; }},
      {"first_project", [this] { call(loaders_.create_first_project); return true; }},
      {"ip_database",
       [this] {
         if (loaders_.open_ip_database) loaders_.open_ip_database(conf_path("iptable.dat"));
         return true;
       }},
      {"subnet_masks", [this] { call(loaders_.set_subnet_masks); return true; }},
      {"user_config",
       [this] {
         config_ = open_user_config();
         // Keeps four recent files, with command ids counting up from cmd::kRecentFirst.
         history_ = std::make_unique<wxFileHistory>(4, cmd::kRecentFirst);
         config_->SetPath(kRecentFilesGroup);
         history_->Load(*config_);
         // The path is put back to the root so later users of the configuration are not left
         // inside the recent-files group.
         config_->SetPath(wxS("/"));
         return true;
       }},
      {"toolkit",
       [] {
         wxToolTip::Enable(true);
         return true;
       }},
      {"dyndomain_patterns", [this] { call(loaders_.load_dyndomain_patterns); return true; }},
      {"feature_signatures", [this] { call(loaders_.load_feature_signatures); return true; }},
      {"port_names", [this] { call(loaders_.load_port_names); return true; }},
      {"performance_settings", [this] { call(loaders_.load_performance_settings); return true; }},
      {"main_frame",
       [this] {
         // The frame gets plain pointers to the configuration and history, which Startup keeps
         // owning.
         frame_ = new CMainFrame(config_.get(), history_.get(), services_, default_ribbon_sources());
         return frame_ != nullptr;
       }},
      {"list_windows",
       [this] {
         frame_->CreateListWindows();
         // The replay and alias commands.
         bind_replay_and_alias_commands(frame_);
         return true;
       }},
      {"activate_overview", [this] { frame_->ActivateChildWindow(0); return true; }},
      {"workspace_layout", [this] { frame_->RestoreWorkspace(); return true; }},
      {"show_frame",
       [this] {
         frame_->Show(true);
         frame_->Update();
         return true;
       }},
      {"activation",
       [this] {
         // Only the instance that owns the single-instance lock listens for activation requests.
         if (!single_instance_tested_) return true;
         activation_ = std::make_unique<ActivationListener>();
         // An empty path only brings the window forward. Any other path opens that project,
         // deferred until no dialog or command holds the current one.
         activation_->Start([this](const std::string& path) {
           CMainFrame* frame = g_main_frame;
           if (!frame || frame->closing()) return;
           if (path.empty()) {
             if (frame->IsIconized()) frame->Iconize(false);
             frame->Show(true);
             frame->Raise();
             return;
           }
           // Opening a project replaces the current one: never under a dialog or a command that uses it.
           run_when_project_free([this, path] {
             // Checked again when the deferred call runs, because the frame may have begun closing
             // meanwhile.
             if (!g_main_frame || g_main_frame->closing() || !services_.open_project) return;
             wxBusyCursor busy;
             services_.open_project(path);
           });
         });
         return true;
       }},
      {"engine_threads", [this] { call(loaders_.start_engine_threads); return true; }},
  };
}

bool Startup::Run() {
  for (const Step& step : Steps()) {
    if (!step.run()) return false;
    // The name of a step that failed is not recorded.
    completed_.push_back(step.name);
  }
  return true;
}

void Startup::SaveHistory() {
  if (!config_ || !history_) return;
  // The group is deleted first, so entries from an earlier, longer list do not survive the save.
  config_->DeleteGroup(kRecentFilesGroup);
  config_->SetPath(kRecentFilesGroup);
  history_->Save(*config_);
  config_->SetPath(wxS("/"));
  config_->Flush();
}
