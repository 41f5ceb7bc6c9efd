#include "platform/module_guard.h"
#include "platform/privileges.h"
#include "ui/quarvex_app.h"

wxIMPLEMENT_APP_NO_MAIN(CQuarvexApp);

int main(int argc, char** argv) {
  // First of all, before GTK or any other library reads the environment: a process with the capture
  // capabilities loads no code that the operator's environment or folders name.
  if (platform::secure_privileged_start()) platform::guard_module_loading();
  return wxEntry(argc, argv);
}
