#include "engine/capture/dissection_server.h"
#include "platform/module_guard.h"
#include "platform/privileges.h"
#include "ui/quarvex_app.h"

wxIMPLEMENT_APP_NO_MAIN(CQuarvexApp);

int main(int argc, char** argv) {
  // First of all, before GTK or any other library reads the environment: a process with the capture
  // capabilities loads no code that the operator's environment or folders name.
  if (platform::secure_privileged_start()) platform::guard_module_loading();
  // Before any thread exists: the dissection server (this process is never forked for a dissection). A
  // failure here is not the end: the first dissection tries again and says why it could not.
  start_dissection_server();
  return wxEntry(argc, argv);
}
