#include "ui/replay_command.h"

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "engine/capture/service_thread.h"
#include "ui/activation.h"
#include "ui/command_ids.h"
#include "ui/dialogs/alias_dialogs.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/dialogs/replay_dialogs.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/run_control.h"

namespace {

wxString U(const char* s) { return wxString::FromUTF8(s); }

constexpr int kDomainFilterWindow = 6;  // "域名过滤"

}  // namespace

bool stop_capture_pumping(int timeout_ms) {
  if (!g_service_thread) return true;
  const uint64_t ticket = g_service_thread->PostCommand(kCommandStopCapture, "", "");
  if (g_project) g_project->start_time = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!g_service_thread->IsCommandDone(ticket)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // A worker may be waiting for a message box: keep handling everything but the operator's input.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(~wxEVT_CATEGORY_USER_INPUT);
    wxMilliSleep(10);
  }
  return true;
}

ReplayHooks default_replay_hooks(int stop_timeout_ms) {
  ReplayHooks h;
  h.choose_file = [](wxWindow* parent, std::string* path) {
    wxFileDialog dialog(parent, U("打开网络包文件"), wxEmptyString, wxEmptyString, U("网络包文件(*.*)|*.*"), 0);
    if (dialog.ShowModal() != wxID_OK) return false;
    *path = std::string(dialog.GetPath().utf8_str());
    return true;
  };
  h.count_packets = [](wxWindow* parent, const std::string& path, CaptureFileSurvey* survey) {
    CWaitForDealPcapFileDlg dialog(parent, path);
    if (dialog.ShowModal() != wxID_OK) return false;
    *survey = dialog.survey();
    return true;
  };
  h.close_project = [stop_timeout_ms] {
    // Keeps the project, stops the capture and empties the statistics and the windows.
    if (g_main_frame) return g_main_frame->CloseProject(false, true);
    // Without a main frame: the statistics are freed only once no capture thread can analyse any more.
    if (!stop_capture_pumping(stop_timeout_ms)) {
      message_box_utf8(kProjectNotClosedText, MessageCaption::kHint, wxOK | wxICON_WARNING);
      return false;
    }
    if (g_analysis_engine) {
      std::lock_guard<std::mutex> lock(analysis_lock());
      g_analysis_engine->ResetAll();
    }
    reset_packet_ring_and_counters();
    return true;
  };
  h.set_project_modified = [] {
    if (g_main_frame) g_main_frame->run_control().modified = true;
  };
  h.activate_window = [](int n) {
    if (g_main_frame) g_main_frame->ActivateChildWindow(n);
  };
  h.replay = [](wxWindow* parent, const std::string& path, int count, int method) {
    CShowCapFileDlg dialog(parent, path, count, method);
    dialog.ShowModal();
  };
  h.refresh_view = [] {
    if (g_main_frame) g_main_frame->RefreshView();
  };
  return h;
}

ReplayHooks& replay_hooks() {
  static ReplayHooks hooks = default_replay_hooks();
  return hooks;
}

void run_replay_command(wxWindow* parent, const ReplayHooks& hooks) {
  // From the reset to the end of the replay the project may not be replaced: the replay thread reads it.
  ProjectChangeGuard guard;
  std::string path;
  if (!hooks.choose_file || !hooks.choose_file(parent, &path)) return;
  CaptureFileSurvey survey;
  if (!hooks.count_packets || !hooks.count_packets(parent, path, &survey)) return;
  const int count = survey.packets;
  char text[4096 + 256];
  if (count < 0) {
    std::snprintf(text, sizeof text, "文件[%s]格式不能识别,网路包回放失败!", path.c_str());
    message_box_utf8(text, MessageCaption::kError, wxOK | wxICON_ERROR, parent);
    return;
  }
  // Every analysis reads Ethernet frames, as live capture does: frames of another link type would fill
  // the trees with addresses read from the wrong bytes. Refused before anything is reset.
  if (!survey.replayable()) {
    std::snprintf(text, sizeof text, "文件[%s]的链路类型(%s)不是以太网, 网络包回放失败!", path.c_str(),
                  encapsulation_text(survey.foreign_encapsulation).c_str());
    message_box_utf8(text, MessageCaption::kError, wxOK | wxICON_ERROR, parent);
    return;
  }
  std::snprintf(text, sizeof text, "是否要对文件[%s]，网络包数量[%d]进行回放操作？\n\n注意:网络包回放操作会清空当前所有的统计信息！",
                path.c_str(), count);
  if (message_box_utf8(text, MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, parent) != wxID_YES) return;
  if (!g_project) return;

  if (g_project->unconfigured) {
    bool accepted = false;
    if (!ConfigureProjectIfNeeded(parent, &accepted)) return;
    if (accepted && hooks.set_project_modified) hooks.set_project_modified();
  } else if (hooks.close_project && !hooks.close_project()) {
    // A capture thread that has not ended may still analyse into the statistics: no replay over them.
    return;
  }
  const int method = g_project->analysis_method;
  if (method >= 2 && hooks.activate_window) hooks.activate_window(kDomainFilterWindow);
  // The replayed records are analysed.
  g_project->realtime_analysis = 1;
  if (hooks.replay) hooks.replay(parent, path, count, method);
  if (hooks.refresh_view) hooks.refresh_view();
  // A file cut short inside a record: every whole record was replayed; the operator learns of the rest.
  if (survey.cut && g_replayed_packets.load() >= count) {
    std::snprintf(text, sizeof text, "文件[%s]的第%d个网络包不完整, 只回放了它之前的%d个网络包!", path.c_str(), count + 1,
                  count);
    message_box_utf8(text, MessageCaption::kWarning, wxOK | wxICON_WARNING, parent);
  }
}

void bind_replay_and_alias_commands(CMainFrame* frame) {
  CommandTable& t = frame->commands();
  t.Bind(cmd::kReplay, [frame](int) { run_replay_command(frame, replay_hooks()); });
  t.Bind(cmd::kIpAliases, [frame](int) { show_alias_manager(frame, AliasKind::kIp); });
  t.Bind(cmd::kMacAliases, [frame](int) { show_alias_manager(frame, AliasKind::kMac); });
  t.Bind(cmd::kPortAliases, [frame](int) { show_alias_manager(frame, AliasKind::kPort); });
}
