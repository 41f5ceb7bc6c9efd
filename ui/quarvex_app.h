// The application object: start-up through the table of steps, and the end of the program.
#pragma once

#include <memory>

#include <wx/app.h>

#include "ui/startup.h"

class CQuarvexApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;

  Startup* startup() const { return startup_.get(); }

 private:
  std::unique_ptr<Startup> startup_;
  // Another instance runs: this one ends at once, silently and successfully.
  bool nothing_to_do_ = false;
  // The system asked the program to end (SIGTERM, SIGINT, SIGHUP); closes the main window once it is there
  // and no dialog is open.
  static void request_program_end();
  static bool end_requested_;
};

wxDECLARE_APP(CQuarvexApp);

// The program's language: Chinese under any locale. The toolkit's own texts come from its Chinese catalog,
// GTK's own (the file choosers) from the Chinese messages locale when it is installed; numbers are always
// in the C form, and the rest of the operator's locale stays as it is (but for a UTF-8 character set).
void set_up_program_language();

// GTK's texts in the language of the messages locale with this name (GTK looks them up with gettext):
// LC_MESSAGES becomes that locale, a character set without Chinese (plain C) becomes UTF-8, and LANGUAGE
// names the locale's language (in place of a list of the operator's). False, with nothing changed, when
// the locale is not installed (GTK keeps its texts).
bool use_messages_locale(const char* name);
