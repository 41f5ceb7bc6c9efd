// main() of every GUI test program: lists tests without starting wx (test discovery has no display),
// otherwise starts wx once for the whole program, runs the tests and shuts wx down.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>

namespace gui_test {
void InstallHooks();
void RemoveHooks();
}

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    gui_test::InstallHooks();
    return true;
  }
  int OnExit() override {
    gui_test::RemoveHooks();
    return wxApp::OnExit();
  }
};

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "cannot start the window system (is DISPLAY set? run under xvfb-run -a)\n");
    return 2;
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return 2;
  }
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
