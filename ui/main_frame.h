// The main window: ribbon, three tree panes (each docks and floats on its own; they start stacked on the
// left), output pane (bottom), the eight list windows as pages of one notebook, status bar, the one-second
// timer and the ten visual styles. The workspace's layout is kept in the per-user settings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "ui/command_table.h"
#include "ui/ribbon_model.h"

class wxAuiNotebook;
class wxConfigBase;
class wxFileHistory;
class wxStatusBar;
class RibbonView;
class ListWindow;
class CAnalysisEngine;
class CMainFrame;
class COutputBar;
class CWorkspaceBar;
struct AnalysisNode;
struct RunControl;

// What the frame asks of the engine and of the later parts of the program. An empty operation leaves its
// command without a handler (shown disabled) or does nothing.
struct FrameServices {
  struct ProjectState {
    bool unconfigured = true;
    int analysis_method = 0;
    int32_t duration = 0;
    int32_t start_time = 0;
    std::string number;
  };
  std::function<bool()> capture_running;
  std::function<void()> start_capture;
  std::function<void()> stop_capture;
  std::function<ProjectState()> project;
  std::function<int64_t()> now;  // seconds since 1970
  std::function<void()> update_run_status;
  std::function<void()> refresh_view;
  std::function<void(const std::string& path)> open_project;
  // Leaving the program after the operator said yes: closes the project, stops the capture and waits for
  // the engine threads to end, then frees the ring. False when the threads could not be stopped: the
  // state they use is then kept until the process ends.
  std::function<bool()> shut_down;
  std::function<bool(int number, const std::string& project_number)> run_external_tool;
  std::function<bool(const std::string& url)> open_url;
  // The frame's own project, run-control, settings and search commands on the real engine (the program
  // sets it; tests of the shell alone leave it off and use the operations above).
  bool engine_commands = false;
  // Makes the news window of the frame (which starts the version check); called while the ribbon is
  // built, between its categories 操作 and 查看. Tests of the shell alone leave it off.
  std::function<void(CMainFrame* frame)> make_news_window;
  // The steady clock of the automatic stop and the run status (tests inject one).
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// The help page address (filled by the version answer); empty until then.
extern std::string g_help_url;

class CMainFrame : public wxFrame {
 public:
  // The frame reads and writes its visual style in the configuration and shows the file history in the
  // main button's menu; neither is owned.
  CMainFrame(wxConfigBase* config, wxFileHistory* history, FrameServices services,
             const RibbonSources& ribbon_sources);
  ~CMainFrame() override;

  // Adds the eight list windows as tabs, in window order.
  void CreateListWindows();
  // The layout kept in the per-user settings: the window's place, size and maximised state, the panes'
  // arrangement and the list windows' tab order. Restore before the window is shown (after the list
  // windows are made); a stored part that does not fit leaves that part as it is.
  void RestoreWorkspace();
  void SaveWorkspace();
  // The list windows' indexes in tab order.
  std::vector<int> ListTabOrder() const;
  // The first tab whose title contains the title of list window n, or null.
  ListWindow* FindChildWindow(int n);
  void ActivateChildWindow(int n);

  const RibbonModel& ribbon_model() const { return ribbon_model_; }
  CommandTable& commands() { return commands_; }
  const CommandTable& commands() const { return commands_; }
  FrameState CollectState() const;
  // Runs a command as a click would (nothing when it is disabled); true when it ran.
  bool RunCommand(int id);

  // The one-second tick (timer 1223), callable directly with the time.
  void OnTick(int64_t now);
  void ApplyVisualStyle(int style_id);
  int visual_style() const { return visual_style_; }
  bool auto_refresh() const { return auto_refresh_; }
  // The operator agreed to leave: the frame is on its way out.
  bool closing() const { return closing_; }

  // Panes: 0 protocol, 1 IP, 2 MAC.
  bool IsTreePaneVisible(int pane) const;
  wxString TreePaneTitle(int pane) const;
  // The docking record of a tree pane (each tree is a pane of its own).
  wxAuiPaneInfo& TreePaneInfo(int pane);
  wxAuiNotebook* list_notebook() const { return list_book_; }
  wxAuiNotebook* output_notebook() const { return output_book_; }
  bool IsOutputVisible() const;
  wxAuiManager& aui() { return aui_; }
  RibbonView* ribbon_view() const { return ribbon_view_; }
  wxTimer& tick_timer() { return timer_; }

  void ToggleTreePane(int pane);
  void ShowOutputTab(int tab);
  // Shows the tree pane and brings it forward (a floating pane's window is raised).
  void ShowTreePane(int pane);
  CWorkspaceBar* workspace_bar(int pane) const;
  COutputBar* output_bar() const { return output_bar_.get(); }
  // Sets the tab title of list window n (UTF-8).
  void SetListWindowTitle(int n, const std::string& title);
  // The view type of the active list window (VIEW_OVERVIEW when none is active).
  int ActiveViewType() const;

  // ---- Project commands (project_commands.cpp) ----
  void OnNewProject();
  void OpenProject(const std::string& path);
  // True when the project was written.
  bool SaveProject();
  bool SaveProjectAs();
  void OnCloseProject();
  // Stops the run and, with ask_and_renew, offers the save and makes a fresh project; then ResetAll.
  // False when the close stopped: the operator asked to save and the save failed or was cancelled, or
  // the service thread did not confirm the stop.
  bool CloseProject(bool ask_and_renew, bool clear_windows);
  // Empties the statistics (and with clear_windows the list windows, output pane and trees). Only after
  // the capture thread has ended.
  void ResetAll(bool clear_windows);

  // ---- Capture run control (run_control.cpp) ----
  void OnStartCapture();
  void OnStopCapture();
  void OnRefreshList();
  void RefreshView();
  // The settings commands: the property sheet on page 0..3.
  // Applies the engine's queued tree operations: up to `budget` of them, or with 0 every one waiting when
  // the call began (not those the capture queues meanwhile, which a flood of new hosts never stops doing);
  // with `until`, no more once that node has its item.
  void DrainTreeOps(size_t budget = 0, AnalysisNode* until = nullptr);
  RunControl& run_control() { return *run_; }

  // ---- Searches (search_commands.cpp) ----
  void OnSearchIp();
  void OnSearchMac();
  void OnSearchProtocol();
  void ShowNotCached(const std::string& address);
  // Shows the pane of the node's tree and selects the node's item, making its node the current one; false
  // when it has none.
  bool SelectTreeNode(int pane, AnalysisNode* node);
  // The same for the first protocol item whose text is the text (ASCII letters without regard to case).
  bool SelectProtocol(const std::string& text);

 private:
  void BuildCommandTable();
  void BuildPanes();
  void OnMenuCommand(wxCommandEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  void OnRecentFile(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnOnlineHelp();
  void OnExternalTool(int id);
  void UpdateLockIndicators();
  void BindEngineCommands();
  void RunTick();
  void UpdateRunStatus(std::chrono::steady_clock::time_point now);
  void OnTreeSelection(AnalysisNode* node);
  bool ShowProjectSheet(int page);
  bool ConfirmProjectChange(const char* question);
  bool StopCaptureAndWait();
  void AddToRecentFiles(const std::string& path);
  std::chrono::steady_clock::time_point SteadyNow() const;

  wxConfigBase* config_;
  wxFileHistory* history_;
  FrameServices services_;
  RibbonModel ribbon_model_;
  CommandTable commands_;
  wxAuiManager aui_;
  RibbonView* ribbon_view_ = nullptr;
  std::array<wxWindow*, 3> tree_panes_{};
  wxAuiNotebook* list_book_ = nullptr;
  wxAuiNotebook* output_book_ = nullptr;
  wxTimer timer_;
  int visual_style_ = 0;
  bool auto_refresh_ = false;
  bool closing_ = false;
  bool scroll_lock_pressed_ = false;
  bool scroll_indicator_seen_ = false;
  // The engine-side analysis (statistics trees, alerts) that the frame hosts.
  std::unique_ptr<CAnalysisEngine> analysis_;
  std::unique_ptr<RunControl> run_;
  std::unique_ptr<COutputBar> output_bar_;
  wxTimer drain_timer_;
  // The window's place and size when it was last neither maximised nor minimised.
  wxRect normal_rect_;
  // The stored place of a restored window, until the window manager has shown it.
  std::optional<wxPoint> pending_place_;
  // A restored window left maximised: the place and size it comes back to when it is restored.
  std::optional<wxRect> pending_maximize_;
  wxTimer place_timer_;
  // Restored floating panes are stacked just above the window once it is on the screen, and again whenever
  // the window is activated.
  bool raise_floating_panes_ = false;
  void RaiseFloatingPanes();
};

// The message pane's text while the pointer rests on no command: "Ready", in every locale.
wxString idle_message();

// The main frame, set by its constructor and never cleared.
extern CMainFrame* g_main_frame;
