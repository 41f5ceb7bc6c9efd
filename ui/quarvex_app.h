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

// The program's language: the system's locale for the toolkit's own texts where it has them (the file
// choosers take theirs from it), numbers always in the C form, and the toolkit's Chinese catalog for the
// texts of its own that the program shows (the program speaks Chinese under any locale).
void set_up_program_language();
