#include "engine/capture/dissection_server.h"
#include "ui/quarvex_app.h"
#include "ui/settings_backend.h"

wxIMPLEMENT_APP_NO_MAIN(CQuarvexApp);

int main(int argc, char** argv) {
  // Before any thread, and before GTK reads its settings.
  choose_settings_backend();
  // Then, before the program starts a thread of its own: the dissection server (this process is
  // never forked for a dissection). A failure here is not the end: the first dissection tries again and
  // says why it could not.
  start_dissection_server();
  return wxEntry(argc, argv);
}
