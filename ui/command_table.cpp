/*
 * Keeps one entry per command id in an ordered map, holding its update rule, an integer argument
 * and its handler. From these entries it answers both the enabled and checked state that UI
 * updates ask for and whether a menu event may run. Add creates or replaces an entry, while Bind
 * only gives a handler to an id already added, so Add must come first. State reads a FrameState
 * snapshot that the caller fills. Execute asks State again before it runs the handler, so a
 * command shown disabled is refused even when its event still arrives.
 */
#include "ui/command_table.h"

#include "ui/list_windows.h"

// The map assignment replaces rule, argument and handler together, so a second Add for an id also
// drops the earlier handler.
void CommandTable::Add(int id, UpdateRule rule, Handler handler, int arg) {
  entries_[id] = Entry{rule, arg, std::move(handler)};
}

void CommandTable::Bind(int id, Handler handler) {
  // An id that was never added is ignored here; no entry is created, so State keeps reporting it
  // disabled.
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.handler = std::move(handler);
}

bool CommandTable::HasHandler(int id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && static_cast<bool>(it->second.handler);
}

bool CommandTable::IsCheckable(int id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  switch (it->second.rule) {
    case UpdateRule::kPaneVisible:
    case UpdateRule::kListActive:
    case UpdateRule::kAutoRefresh:
    case UpdateRule::kOutputTab:
    case UpdateRule::kStyleRadio:
      return true;
    default:
      return false;
  }
}

std::vector<int> CommandTable::Ids() const {
  // The ids come out in ascending order, as the map keeps its keys.
  std::vector<int> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

CommandState CommandTable::State(int id, const FrameState& s) const {
  CommandState out;
  auto it = entries_.find(id);
  if (it == entries_.end()) return out;
  const Entry& e = it->second;
  // This test comes before the handler test, so this rule alone gives enabled without a handler;
  // its checked mark stays false.
  if (e.rule == UpdateRule::kAlwaysEnabled) {
    out.enabled = true;
    return out;
  }
  if (!e.handler) return out;
  out.enabled = true;
  switch (e.rule) {
    case UpdateRule::kEnabled:
    case UpdateRule::kAlwaysEnabled:
      break;
    case UpdateRule::kWhileIdle:
      out.enabled = !s.capture_running;
      break;
    case UpdateRule::kWhileRunning:
      out.enabled = s.capture_running;
      break;
    case UpdateRule::kRealtimeOption:
      // Example: a configured project with analysis_method 2 disables both options, while method 0
      // or 1, or any method in an unconfigured project, leaves them enabled.
      out.enabled = s.project_unconfigured || s.analysis_method <= 1;
      break;
    case UpdateRule::kPaneVisible:
      // An arg of 0 or 1 picks the protocol or IP pane; every other value reads the MAC pane.
      out.checked = e.arg == 0 ? s.protocol_pane_visible : e.arg == 1 ? s.ip_pane_visible : s.mac_pane_visible;
      break;
    case UpdateRule::kListActive: {
      int tab = find_list_window(s.list_titles, e.arg);
      out.checked = tab >= 0 && tab == s.active_list_tab;
      break;
    }
    case UpdateRule::kAutoRefresh:
      out.checked = s.auto_refresh;
      break;
    case UpdateRule::kOutputTab:
      out.checked = s.output_visible && s.output_tab == e.arg;
      break;
    case UpdateRule::kStyleRadio:
      out.checked = s.visual_style == e.arg;
      break;
  }
  return out;
}

bool CommandTable::Execute(int id, const FrameState& state) const {
  auto it = entries_.find(id);
  // The handler test comes before State, so a kAlwaysEnabled id without a handler is shown enabled
  // but never runs.
  if (it == entries_.end() || !it->second.handler) return false;
  if (!State(id, state).enabled) return false;
  it->second.handler(id);
  return true;
}
