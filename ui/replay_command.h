// The replay command (40008) and the three alias commands (40037-40039) of the main frame.
#pragma once

#include <functional>
#include <string>

#include "engine/capture/replay.h"

class wxWindow;
class CMainFrame;

// What the replay command asks of the rest of the program. Each member has a default that reaches the
// engine or shows the real dialog; tests replace them.
struct ReplayHooks {
  // The file dialog "打开网络包文件"; false when cancelled.
  std::function<bool(wxWindow* parent, std::string* path)> choose_file;
  // The wait dialog; false unless it ended with OK. survey->packets: packets, or -1 for a file that is no
  // capture; with the file's link type and whether it was cut short.
  std::function<bool(wxWindow* parent, const std::string& path, CaptureFileSurvey* survey)> count_packets;
  // CMainFrame::CloseProject (ask and renew: false, clear windows: true): stops a running capture,
  // keeps the project and empties the statistics and windows. Without a main frame: stop_capture_pumping,
  // then the statistics trees and the packet ring emptied. False when the stop was not confirmed (the
  // operator was told; nothing was emptied): the replay does not start.
  std::function<bool()> close_project;
  // The project-modified flag set.
  std::function<void()> set_project_modified;
  // Brings list window n to the front.
  std::function<void(int n)> activate_window;
  // The progress dialog with the path, the count and the analysis method (runs the replay).
  std::function<void(wxWindow* parent, const std::string& path, int count, int analysis_method)> replay;
  // CMainFrame::RefreshView.
  std::function<void()> refresh_view;
};
// The hooks the frame's command uses (defaults filled in).
ReplayHooks& replay_hooks();
// `stop_timeout_ms`: how long the frame-less close waits for the stop to be confirmed.
ReplayHooks default_replay_hooks(int stop_timeout_ms = 15000);

// CMainFrame::OnReplay: file, count, confirmation, reset (or the sheet for an unconfigured project),
// replay under the progress dialog, refresh.
void run_replay_command(wxWindow* parent, const ReplayHooks& hooks);

// Stops a running capture and waits until the service thread confirmed it (the capture thread ended,
// the live handle and the capture file closed), handling events meanwhile except the operator's input.
// False on time-out; true at once without a service thread.
bool stop_capture_pumping(int timeout_ms = 15000);

// Binds 40008, 40037, 40038 and 40039 of the frame to the replay command and the alias managers.
void bind_replay_and_alias_commands(CMainFrame* frame);
