// The main window's command table: {id, handler, update rule}. The frame asks it for the enabled and
// checked state of a command (wxEVT_UPDATE_UI) and dispatches wxEVT_MENU through it. A command with no
// handler is disabled; the style button (which only opens its menu) is the one exception.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the update rules look at; the frame fills it from its widgets and the engine.
struct FrameState {
  bool capture_running = false;  // the service thread holds a capture thread
  bool project_unconfigured = true;
  int analysis_method = 0;
  bool protocol_pane_visible = true;
  bool ip_pane_visible = true;
  bool mac_pane_visible = true;
  std::vector<std::string> list_titles;  // tab titles in tab order
  int active_list_tab = -1;              // index into list_titles
  bool auto_refresh = false;
  bool output_visible = true;
  int output_tab = 0;
  int visual_style = 0;
};

enum class UpdateRule {
  kEnabled,            // enabled, not checked
  kWhileIdle,          // enabled while no capture runs (start)
  kWhileRunning,       // enabled while a capture runs (stop)
  kRealtimeOption,     // 40003/40004: enabled unless a configured project uses a high-speed method
  kPaneVisible,        // check: tree pane arg (0 protocol, 1 IP, 2 MAC) visible
  kListActive,         // check: list window arg is the active tab
  kAutoRefresh,        // check: auto-refresh flag
  kOutputTab,          // check: output pane visible and its tab arg active
  kStyleRadio,         // radio: arg equals the visual style
  kAlwaysEnabled,      // enabled even without a handler (the style button)
};

struct CommandState {
  bool enabled = false;
  bool checked = false;
};

class CommandTable {
 public:
  using Handler = std::function<void(int id)>;

  // Adds or replaces the entry of the id. An empty handler leaves the command disabled.
  void Add(int id, UpdateRule rule, Handler handler, int arg = 0);
  // Gives an existing entry a handler (or removes it with an empty one).
  void Bind(int id, Handler handler);
  bool Contains(int id) const { return entries_.count(id) != 0; }
  bool HasHandler(int id) const;
  // Whether the command carries a check or radio mark.
  bool IsCheckable(int id) const;
  std::vector<int> Ids() const;

  CommandState State(int id, const FrameState& state) const;
  // Runs the handler when the command is enabled in this state; false when it was not run.
  bool Execute(int id, const FrameState& state) const;

 private:
  struct Entry {
    UpdateRule rule;
    int arg;
    Handler handler;
  };
  std::map<int, Entry> entries_;
};
