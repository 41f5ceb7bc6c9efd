// The application object: start-up through the table of steps, and the end of the program.
#pragma once

#include <memory>

#include <wx/app.h>

#include "ui/startup.h"

class CQuarvexApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

  Startup* startup() const { return startup_.get(); }

 private:
  std::unique_ptr<Startup> startup_;
};

wxDECLARE_APP(CQuarvexApp);
