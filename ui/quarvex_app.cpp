#include "ui/quarvex_app.h"

#include <wx/filehistory.h>

#include "engine/messages.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/message_box.h"
#include "ui/run_control.h"

bool CQuarvexApp::OnInit() {
  SetAppName(wxS("Quarvex"));
  SetAppDisplayName(application_title());
  SetVendorName(wxS("KESTRAVOL"));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i].utf8_str());
  install_engine_message_handler();
  g_show_project_sheet = [](wxWindow* parent, int page) { return ShowProjectSheet(parent, page); };
  startup_ = std::make_unique<Startup>(std::move(arguments), default_startup_loaders(), default_frame_services());
  return startup_->Run();
}

int CQuarvexApp::OnExit() {
  if (startup_) startup_->SaveHistory();
  set_message_handler({});
  startup_.reset();
  return wxApp::OnExit();
}

void CQuarvexApp::AddToRecentFileList(const wxString& path) {
  if (!startup_ || !startup_->history()) return;
  startup_->history()->AddFileToHistory(path);
  startup_->SaveHistory();
}
