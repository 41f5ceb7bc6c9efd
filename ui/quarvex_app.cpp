#include "ui/quarvex_app.h"

#include "engine/messages.h"
#include "ui/message_box.h"

bool CQuarvexApp::OnInit() {
  SetAppName(wxS("Quarvex"));
  SetAppDisplayName(application_title());
  SetVendorName(wxS("KESTRAVOL"));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i].utf8_str());
  install_engine_message_handler();
  startup_ = std::make_unique<Startup>(std::move(arguments), default_startup_loaders(), default_frame_services());
  return startup_->Run();
}

int CQuarvexApp::OnExit() {
  if (startup_) startup_->SaveHistory();
  set_message_handler({});
  startup_.reset();
  return wxApp::OnExit();
}

