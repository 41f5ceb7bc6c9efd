#include "ui/quarvex_app.h"

#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/filehistory.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include "engine/base/messages.h"
#include "ui/activation.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"

void set_up_program_language() {
  wxUILocale::UseDefault();
  // The engine reads and writes numbers with a decimal point whatever the operator's locale.
  std::setlocale(LC_NUMERIC, "C");
  // Without it GTK's file choosers speak the operator's language (English with no LANG at all).
  use_messages_locale("zh_CN.UTF-8");
  wxTranslations* translations = wxTranslations::Get();
  if (!translations) {
    translations = new wxTranslations;
    wxTranslations::Set(translations);
  }
  translations->SetLanguage(wxLANGUAGE_CHINESE_SIMPLIFIED);
  translations->AddStdCatalog();
}

namespace {

bool ctype_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

bool use_messages_locale(const char* name) {
  if (!name) return false;
  const std::string messages_before = std::setlocale(LC_MESSAGES, nullptr);
  if (!std::setlocale(LC_MESSAGES, name)) return false;
  // Translated texts (the system's error texts among them) come in the character set of LC_CTYPE: one
  // without Chinese would turn them into question marks. The plain C form becomes its UTF-8 form, which
  // classifies and converts ASCII alike.
  if (!ctype_is_utf8()) {
    const std::string ctype_before = std::setlocale(LC_CTYPE, nullptr);
    auto utf8_ctype = [](const char* locale) { return std::setlocale(LC_CTYPE, locale) && ctype_is_utf8(); };
    if (!utf8_ctype("C.UTF-8") && !utf8_ctype(name)) {
      std::setlocale(LC_CTYPE, ctype_before.c_str());
      std::setlocale(LC_MESSAGES, messages_before.c_str());
      return false;
    }
  }
  // gettext prefers an operator's LANGUAGE list to the messages locale, and GLib takes the languages of
  // the file types' descriptions from the environment alone: the locale's language is named there.
  std::string own(name);
  own = own.substr(0, own.find_first_of(".@"));
  setenv("LANGUAGE", own.c_str(), 1);
  return true;
}

bool CQuarvexApp::end_requested_ = false;

void CQuarvexApp::request_program_end() {
  end_requested_ = true;
  run_when_project_free([] {
    if (g_main_frame && !g_main_frame->closing()) g_main_frame->Close(true);
  });
}

bool CQuarvexApp::OnInit() {
  SetAppName(wxS("Quarvex"));
  SetAppDisplayName(application_title());
  SetVendorName(wxS("KESTRAVOL"));
  set_up_program_language();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i].utf8_str());
  install_engine_message_handler();
  // Asked to end by the system (a session's end, kill): the program closes as after 退出系统 and yes,
  // once no dialog is open, and ends normally. A request that comes while the program is still starting
  // is kept until its main window is there.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, [](int) { request_program_end(); });
  startup_ = std::make_unique<Startup>(std::move(arguments), default_startup_loaders(), default_frame_services());
  if (startup_->Run()) {
    if (end_requested_) CallAfter([] { request_program_end(); });
    return true;
  }
  // What start-up made goes while the toolkit still runs.
  startup_->Shutdown();
  if (startup_->ended_for_other_instance()) {
    nothing_to_do_ = true;
    return true;
  }
  return false;
}

int CQuarvexApp::OnRun() {
  if (nothing_to_do_) return 0;
  return wxApp::OnRun();
}

int CQuarvexApp::OnExit() {
  if (startup_) {
    startup_->SaveHistory();
    startup_->Shutdown();
  }
  remove_engine_message_handler();
  startup_.reset();
  return wxApp::OnExit();
}

