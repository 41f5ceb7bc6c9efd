#include "ui/quarvex_app.h"

wxIMPLEMENT_APP_NO_MAIN(CQuarvexApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
