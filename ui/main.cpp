#include "ui/quarvex_app.h"

wxIMPLEMENT_APP(CQuarvexApp);
