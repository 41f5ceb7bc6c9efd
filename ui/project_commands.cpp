// The main frame's project commands: new, open, save, save as, close, and the reset of the statistics.
#include <wx/aui/auibook.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/capture/intake.h"
#include "engine/project/project.h"
#include "engine/project/project_file.h"
#include "engine/capture/service_thread.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/run_control.h"
#include "ui/user_config.h"

namespace {

constexpr const char* kProjectFilter = "工程配置文件(*.kvx)|*.kvx";

wxString U(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

bool platform_file_dialog(wxWindow* parent, const wxString& title, bool save, const wxString& folder,
                          const wxString& initial, std::string* path) {
  // A full path as the initial name: the chooser opens its folder with its name.
  const std::filesystem::path given(initial.utf8_string());
  const wxString start = given.has_parent_path() ? wxString::FromUTF8(given.parent_path().c_str()) : folder;
  const wxString name = given.has_parent_path() ? wxString::FromUTF8(given.filename().c_str()) : initial;
  wxFileDialog dialog(parent, title, start, name, U(kProjectFilter),
                      save ? wxFD_SAVE : wxFD_OPEN);
  dialog.SetFilterIndex(0);
  if (dialog.ShowModal() != wxID_OK) return false;
  *path = std::string(dialog.GetPath().utf8_str());
  return true;
}

// A file chooser that starts in `folder`; a saved name typed without an extension gets the filter's ".kvx".
bool choose_project_file(RunControl& run, wxWindow* parent, const char* title, bool save, const std::string& folder,
                         const std::string& name, std::string* path) {
  bool chosen = run.file_dialog ? run.file_dialog(parent, U(title), save, U(folder), U(name), path)
                                 : platform_file_dialog(parent, U(title), save, U(folder), U(name), path);
  if (!chosen || path->empty()) return false;
  if (save && !std::filesystem::u8path(*path).has_extension()) *path += ".kvx";
  return true;
}

}  // namespace

bool CMainFrame::ConfirmProjectChange(const char* question) {
  if (!g_project || g_project->unconfigured) return true;
  return message_box_utf8(question, MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this) == wxID_YES;
}

bool CMainFrame::ShowProjectSheet(int page) { return ::ShowProjectSheet(this, page); }

void CMainFrame::AddToRecentFiles(const std::string& path) {
  // The next file dialog starts in this project's folder.
  remember_project_folder(config_, path);
  if (!history_) return;
  history_->AddFileToHistory(U(path));
  if (config_) {
    config_->DeleteGroup(kRecentFilesGroup);
    config_->SetPath(kRecentFilesGroup);
    history_->Save(*config_);
    config_->SetPath(wxS("/"));
    config_->Flush();
  }
}

void CMainFrame::OnNewProject() {
  if (!ConfirmProjectChange("建立新工程，会关闭当前正在运行工程，你是否要继续？")) return;
  if (!CloseProject(true, true)) return;
  if (ShowProjectSheet(0)) run_->modified = true;
}

void CMainFrame::OnCloseProject() {
  if (!ConfirmProjectChange("您确定要关闭当前正在运行的工程吗？")) return;
  CloseProject(true, true);
}

void CMainFrame::OpenProject(const std::string& given_path) {
  if (!ConfirmProjectChange("打开工程，会关闭当前正在运行工程，你是否要继续？")) return;
  // The current project is closed before the file is picked: a cancelled open leaves a fresh project.
  if (!CloseProject(true, true)) return;
  std::string path = given_path;
  if (path.empty() &&
      !choose_project_file(*run_, this, "打开工程配置文件", false, last_project_folder(config_), "", &path))
    return;
  char error[kProjectFileErrorSize] = {};
  if (load_project_file(g_project, path.c_str(), error) < 0) {
    std::string text = std::string("打开工程文件失败{") + error + "}";
    message_box_utf8(text.c_str(), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return;
  }
  run_->project_path = path;
  AddToRecentFiles(path);
  if (ShowProjectSheet(0)) run_->modified = true;
}

bool CMainFrame::SaveProject() {
  if (!g_project) return false;
  if (run_->project_path.empty()) {
    std::string path;
    // The name proposes a file name; a '/' in it would name a folder.
    std::string name = g_project->name;
    std::replace(name.begin(), name.end(), '/', '_');
    if (!choose_project_file(*run_, this, "保存工程配置文件", true, last_project_folder(config_), name, &path))
      return false;
    run_->project_path = path;
  }
  char error[kProjectFileErrorSize] = {};
  if (save_project_file(g_project, run_->project_path.c_str(), error) < 0) {
    std::string text = std::string("保存工程文件失败{") + error + "}";
    message_box_utf8(text.c_str(), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return false;
  }
  run_->modified = false;
  AddToRecentFiles(run_->project_path);
  return true;
}

bool CMainFrame::SaveProjectAs() {
  std::string path;
  // Save as starts beside the current file, with its name.
  const std::filesystem::path current(run_->project_path);
  const std::string folder = current.has_parent_path() ? current.parent_path().string() : last_project_folder(config_);
  if (!choose_project_file(*run_, this, "工程配置文件另存为...", true, folder, run_->project_path, &path)) return false;
  run_->project_path = path;
  return SaveProject();
}

bool CMainFrame::CloseProject(bool ask_and_renew, bool clear_windows) {
  if (ask_and_renew) {
    if (run_->modified) {
      std::string question = run_->project_path.empty()
                                 ? std::string("是否要保存当前的工程信息？")
                                 : "是否要保存当前的工程[" + run_->project_path + "]？";
      int answer = message_box_utf8(question.c_str(), MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this);
      // The operator asked for the save: without it the project is not given up.
      if (answer == wxID_YES && !SaveProject()) return false;
    }
  }
  // The statistics are freed only once the service thread confirmed that the capture thread ended. Until
  // then the project stays as it was, modified flag and path included: a later close or exit asks again.
  if (!StopCaptureAndWait()) {
    message_box_utf8(kProjectNotClosedText, MessageCaption::kHint, wxOK | wxICON_WARNING,
                     this);
    return false;
  }
  if (ask_and_renew) {
    delete g_project;
    g_project = create_project();
    run_->modified = false;
    run_->project_path.clear();
  }
  ResetAll(clear_windows);
  return true;
}

void CMainFrame::ResetAll(bool clear_windows) {
  g_selected_node = nullptr;
  if (clear_windows) {
    SetListWindowTitle(3, "数据包");
    if (output_bar_) output_bar_->Reset();
    run_->refresh_enabled = false;
    for (int i = 0; i < 3; ++i) workspace_bar(i)->DeleteAll();
    run_->refresh_enabled = true;
  } else {
    // The items keep the freed nodes until the windows go: no selection may reach them any more.
    run_->leaving = true;
    run_->refresh_enabled = false;
  }
  // Operations queued before the reset name nodes that are freed now.
  run_->tree_ops.Clear();
  run_->backlog.clear();
  run_->backlog_next = 0;
  run_->tree_repair.Reset();
  reset_packet_ring_and_counters();  // the ring lock first, never inside the analysis lock
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    if (g_analysis_engine) {
      g_analysis_engine->ResetAll();
    } else {
      free_all_nodes();
      g_ip_node_count = 0;
      g_protocol_node_count = 0;
    }
  }
  // The list windows lose their rows; their hit lists drop what was made before this reset.
  if (clear_windows && g_reset_list_views) g_reset_list_views();
  g_selected_node = nullptr;
}
