// The main frame's capture run control: start, stop, the settings commands, the one-second tick
// (automatic stop, run status, automatic refresh), the refresh of the active list window, and the
// application of the engine's tree operations.
#include "ui/run_control.h"

#include <wx/aui/auibook.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <iterator>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/capture/capture_file.h"
#include "engine/capture/intake.h"
#include "engine/capture/live_capture.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "ui/command_ids.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/list_windows.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/views/list_window.h"

std::function<void(int, const AnalysisNode*)> g_refresh_list_view;
std::function<void()> g_reset_list_views;

bool refresh_applies(int view_type, bool has_selected_node) {
  if (view_type == VIEW_TRAFFIC) return true;
  if (view_type == VIEW_BLACKLIST || view_type == VIEW_DYNDOMAIN) return false;
  if (!has_selected_node) return false;
  return view_type == VIEW_OVERVIEW || view_type == VIEW_PROTOCOLS || view_type == VIEW_ENDPOINTS ||
         view_type == VIEW_PACKETS;
}

bool capture_open_failed(bool start_done, bool live_ever_open, int pending_messages,
                         std::chrono::steady_clock::duration since_start_done) {
  return start_done && !live_ever_open && pending_messages == 0 && since_start_done >= kCaptureOpenGrace;
}

bool wait_for_service_command(uint64_t ticket, std::chrono::milliseconds timeout) {
  if (!g_service_thread) return true;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!g_service_thread->IsCommandDone(ticket)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(~wxEVT_CATEGORY_USER_INPUT);
    wxMilliSleep(5);
  }
  return true;
}

std::chrono::steady_clock::time_point CMainFrame::SteadyNow() const {
  return services_.steady_now ? services_.steady_now() : std::chrono::steady_clock::now();
}

void CMainFrame::BindEngineCommands() {
  CommandTable& t = commands_;
  t.Bind(cmd::kStartCapture, [this](int) { OnStartCapture(); });
  t.Bind(cmd::kStopCapture, [this](int) { OnStopCapture(); });
  t.Bind(cmd::kRefreshList, [this](int) { OnRefreshList(); });
  BindSettingsCommands(t, this, [this] { run_->modified = true; });
  t.Bind(cmd::kSearchIp, [this](int) { OnSearchIp(); });
  t.Bind(cmd::kSearchMac, [this](int) { OnSearchMac(); });
  t.Bind(cmd::kSearchProtocol, [this](int) { OnSearchProtocol(); });
  t.Bind(cmd::kNewProject, [this](int) { OnNewProject(); });
  t.Bind(cmd::kOpenProject, [this](int) { OpenProject(std::string()); });
  t.Bind(cmd::kCloseProject, [this](int) { OnCloseProject(); });
  t.Bind(cmd::kSaveProject, [this](int) { SaveProject(); });
  t.Bind(cmd::kSaveProjectAs, [this](int) { SaveProjectAs(); });
  CNetTreeCtrl::project_number = [] { return g_project ? std::string(g_project->number) : std::string(); };
}

CWorkspaceBar* CMainFrame::workspace_bar(int pane) const {
  return pane >= 0 && pane < 3 ? static_cast<CWorkspaceBar*>(tree_panes_[pane]) : nullptr;
}

void CMainFrame::ShowTreePane(int pane) {
  if (pane < 0 || pane > 2) return;
  wxAuiPaneInfo& info = TreePaneInfo(pane);
  if (!info.IsShown()) {
    info.Show(true);
    aui_.Update();
  }
  if (info.IsFloating() && info.frame) info.frame->Raise();
}

void CMainFrame::SetListWindowTitle(int n, const std::string& title) {
  ListWindow* window = FindChildWindow(n);
  if (!window) return;
  int tab = list_book_->GetPageIndex(window);
  if (tab != wxNOT_FOUND) list_book_->SetPageText(tab, wxString::FromUTF8(title.c_str()));
}

int CMainFrame::ActiveViewType() const {
  int tab = list_book_->GetSelection();
  if (tab == wxNOT_FOUND) return VIEW_OVERVIEW;
  auto* window = dynamic_cast<ListWindow*>(list_book_->GetPage(tab));
  return window ? window->view_type() : VIEW_OVERVIEW;
}

bool CMainFrame::StopCaptureAndWait() {
  if (g_project) g_project->start_time = 0;
  run_->run_started.reset();
  if (!g_service_thread) return true;
  uint64_t ticket = g_service_thread->PostCommand(kCommandStopCapture, "", "");
  return wait_for_service_command(ticket, run_->stop_timeout);
}

void CMainFrame::OnStartCapture() {
  if (!g_project || !g_service_thread) return;
  bool accepted = false;
  if (!ConfigureProjectIfNeeded(this, &accepted)) return;
  if (accepted) run_->modified = true;
  // A capture thread that has not ended keeps the statistics it writes to: no new run over it.
  if (!StopCaptureAndWait()) {
    message_box_utf8("抓包服务未能在规定时间内停止，未开始新的捕捉。", MessageCaption::kHint, wxOK | wxICON_WARNING,
                     this);
    return;
  }
  ResetAll(true);
  run_->start_ticket =
      g_service_thread->PostCommand(kCommandStartCapture, g_project->device, g_project->promiscuous ? "1" : "0");
  g_project->start_time = static_cast<int32_t>(wxGetUTCTime());
  run_->run_started = SteadyNow();
  run_->live_seen = false;
  run_->start_done_at.reset();
  if (is_high_speed_method(g_project->analysis_method)) ActivateChildWindow(6);
}

void CMainFrame::OnStopCapture() {
  if (g_service_thread) g_service_thread->PostCommand(kCommandStopCapture, "", "");
  if (g_project) g_project->start_time = 0;
  run_->run_started.reset();
}

void CMainFrame::OnRefreshList() { RefreshView(); }

void CMainFrame::RefreshView() {
  if (!run_->refresh_enabled) return;
  int type = ActiveViewType();
  if (!refresh_applies(type, g_selected_node != nullptr)) return;
  if (g_refresh_list_view) g_refresh_list_view(type, g_selected_node);
}

void CMainFrame::OnTreeSelection(AnalysisNode* node) {
  if (run_->leaving) return;
  g_selected_node = node;
  SetListWindowTitle(3, "数据包");
  // The traffic list shows every address whatever the selection.
  if (ActiveViewType() != VIEW_TRAFFIC) RefreshView();
}

void CMainFrame::RunTick() {
  const auto now = SteadyNow();
  if (g_project && g_project->start_time != 0 && run_->run_started) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *run_->run_started).count();
    if (g_project->duration != 0 && elapsed > g_project->duration) OnStopCapture();
  }
  // A run whose adapter never opened (the engine told the operator why) is no run.
  if (g_project && g_project->start_time != 0 && run_->run_started && !run_->live_seen && g_service_thread) {
    if (live_capture_open()) {
      run_->live_seen = true;
    } else if (g_service_thread->IsCommandDone(run_->start_ticket)) {
      // The grace counts from the moment the capture stopped preparing its adapter: the helper compiles
      // the filter first, which a long filter makes take a while.
      if (!run_->start_done_at || live_capture_preparing()) run_->start_done_at = now;
      if (capture_open_failed(true, false, pending_engine_messages(), now - *run_->start_done_at)) OnStopCapture();
    }
  }
  // A capture that ended by itself (its adapter went away; the engine said why) ends the run.
  if (g_project && g_project->start_time != 0 && run_->live_seen && g_service_thread && !live_capture_open() &&
      !g_service_thread->HasCaptureThread()) {
    OnStopCapture();
  }
  UpdateRunStatus(now);
  if (auto_refresh_) RefreshView();
}

void CMainFrame::UpdateRunStatus(std::chrono::steady_clock::time_point now) {
  if (!g_project || !output_bar_) return;
  RunStatusInput in;
  in.name = g_project->name;
  in.number = g_project->number;
  in.duration = g_project->duration;
  in.run_in_progress = g_project->start_time != 0;
  if (run_->run_started)
    in.elapsed_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *run_->run_started).count();
  in.captured = get_captured_count();
  in.packet_count = g_packet_count.load();
  in.wire_bytes = g_wire_bytes.load();
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    in.ip_nodes = g_ip_node_count;
    in.protocol_nodes = g_protocol_node_count;
  }
  in.ip_node_limit = g_project->ip_node_limit;
  in.now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  output_bar_->UpdateRunStatus(g_project->unconfigured != 0, in);
}

void CMainFrame::DrainTreeOps(size_t budget, AnalysisNode* until) {
  RunControl& run = *run_;
  const uint64_t generation = analysis_generation();
  // A tree whose operations did not fit in the queue is made whole from the engine's tree instead.
  run.tree_repair.Begin(run.tree_ops, &run.backlog, &run.backlog_next, generation);
  if (run.backlog_next >= run.backlog.size()) {
    run.backlog = run.tree_ops.TakeAll();
    run.backlog_next = 0;
  } else if (budget == 0) {
    // Behind what an earlier round left: everything waiting now, and nothing that comes after.
    std::vector<TreeOp> waiting = run.tree_ops.TakeAll();
    run.backlog.insert(run.backlog.end(), std::make_move_iterator(waiting.begin()),
                       std::make_move_iterator(waiting.end()));
  }
  if (run.backlog.empty() && !run.tree_repair.active()) return;
  CWorkspaceBar* panes[3] = {workspace_bar(0), workspace_bar(1), workspace_bar(2)};
  // A node wanted at once whose tree is being repaired: the walk could take long to reach it.
  if (until && !until->tree_item && run.tree_repair.MakeNow(panes, until)) {
    for (CWorkspaceBar* p : panes) p->tree()->EndChanges();
    return;
  }
  for (size_t done = 0; run.backlog_next < run.backlog.size() && (budget == 0 || done < budget); ++done) {
    if (until && until->tree_item) break;
    const TreeOp& op = run.backlog[run.backlog_next++];
    if (run.tree_repair.Covers(op)) continue;
    if (op.kind == TreeOp::kNotice) {
      if (op.generation == generation && output_bar_) output_bar_->ShowNotice(op.label);
    } else {
      apply_tree_op(panes, op, generation);
    }
  }
  if (run.backlog_next >= run.backlog.size()) {
    run.backlog.clear();
    run.backlog_next = 0;
  }
  // A node of the engine's list costs a repair less than an operation: twice as many per round.
  if (!until || !until->tree_item) run.tree_repair.Step(panes, run.tree_ops, 2 * budget, until);
  for (CWorkspaceBar* p : panes) p->tree()->EndChanges();
}
