// The engine's side of start-up and of the main frame's commands. Every engine call of the user
// interface's shell is made here.
#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <memory>

#include "engine/engine_paths.h"
#include "ui/crash_handler.h"
#include "ui/external.h"
#include "ui/startup.h"

namespace {

std::unique_ptr<wxSingleInstanceChecker> g_instance_checker;

}  // namespace

StartupLoaders default_startup_loaders() {
  StartupLoaders l;
  l.install_crash_handler = [] { install_crash_handler("恒岚网络安全分析工具（单机版）V5.0"); };
  l.check_single_instance = [](const std::string& name) {
    // The lock lives in the user's home folder, so the test is per user; it lives as long as the process.
    g_instance_checker = std::make_unique<wxSingleInstanceChecker>();
    if (!g_instance_checker->Create(wxString::FromUTF8(name.c_str()) + wxS("-") + wxGetUserId())) return true;
    return !g_instance_checker->IsAnotherRunning();
  };
  l.init_install_dir = [] { init_install_dir_from_executable(); };
  return l;
}

FrameServices default_frame_services() {
  FrameServices s;
  s.now = [] { return static_cast<int64_t>(wxGetUTCTime()); };
  s.run_external_tool = [](int number, const std::string& project_number) {
    return start_external_tool(external_tool_path(g_install_dir), number, project_number);
  };
  s.open_url = [](const std::string& url) { return open_url_safely(url); };
  return s;
}
