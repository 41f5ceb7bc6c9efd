// State and entry points of the main frame's project and run-control commands (project_commands.cpp,
// run_control.cpp, search_commands.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "ui/panes/tree_ops.h"
#include "ui/panes/workspace_bar.h"

class wxWindow;
struct AnalysisNode;

// The refresh of the active list window of a view type from the selected node (the list windows' own
// code; the frame decides whether a refresh applies). Empty: nothing.
extern std::function<void(int view_type, const AnalysisNode* selected)> g_refresh_list_view;
// Empties every list window's rows and hit tables (the project reset). Empty: nothing.
extern std::function<void()> g_reset_list_views;

// Whether CMainFrame::RefreshView refreshes a window of this view type: the traffic list always, the
// alert lists never, the others only with a selected node.
bool refresh_applies(int view_type, bool has_selected_node);

// How long a capture may go without opening its adapter after the service thread started it and it no longer
// prepares the adapter (live_capture_preparing), before the run counts as failed (its start time cleared).
constexpr std::chrono::seconds kCaptureOpenGrace{2};

// Whether a started run has failed to open its adapter: the start was carried out, the live handle
// never opened, no worker message is waiting for the operator, and the grace time has passed since the
// start was carried out.
bool capture_open_failed(bool start_done, bool live_ever_open, int pending_messages,
                         std::chrono::steady_clock::duration since_start_done);

// Told when the capture's stop is not confirmed in time: the project is kept as it was (a close, an open,
// an exit or a replay stops there).
inline constexpr char kProjectNotClosedText[] = "抓包服务未能在规定时间内停止，工程未关闭。";

// Waits until the service thread has carried out the command, handling every event but the operator's
// input meanwhile (a worker may be waiting for a message box). False on time-out.
bool wait_for_service_command(uint64_t ticket, std::chrono::milliseconds timeout);

struct RunControl {
  using Clock = std::chrono::steady_clock;

  bool modified = false;        // the project changed since it was saved or created
  std::string project_path;     // empty: never saved or opened
  bool refresh_enabled = true;  // false while the trees are emptied, and from the program's end on
  bool leaving = false;         // the statistics were freed on the way out: selections change nothing

  // The current run (start time set by the start command).
  std::optional<Clock::time_point> run_started;
  uint64_t start_ticket = 0;
  bool live_seen = false;
  std::optional<Clock::time_point> start_done_at;

  // How long a stop waits for the service thread to confirm that the capture ended; a worker's message
  // box may hold the capture thread as long as the operator takes to answer, which the wait serves
  // meanwhile. Tests shorten it.
  std::chrono::milliseconds stop_timeout{120000};

  TreeOpQueue tree_ops;
  std::vector<TreeOp> backlog;  // taken from the queue, not yet applied
  size_t backlog_next = 0;
  TreeRepair tree_repair;       // the items of overflowed trees, made whole from the engine's trees
  int tree_rounds_to_skip = 0;  // rounds of the tree-operation timer left out after a long one

  // The file dialogs (title, save or open, the folder it starts in, initial name); false when cancelled.
  // Tests replace it.
  std::function<bool(wxWindow* parent, const wxString& title, bool save, const wxString& folder,
                     const wxString& initial, std::string* path)>
      file_dialog;
};
