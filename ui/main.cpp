#include "engine/capture/dissection_server.h"
#include "ui/quarvex_app.h"

wxIMPLEMENT_APP_NO_MAIN(CQuarvexApp);

int main(int argc, char** argv) {
  // First of all, before the program starts a thread of its own: the dissection server (this process is
  // never forked for a dissection). A failure here is not the end: the first dissection tries again and
  // says why it could not.
  start_dissection_server();
  return wxEntry(argc, argv);
}
