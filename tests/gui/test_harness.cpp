// The harness itself: message boxes answered and recorded, wx asserts failing the test, pixels read back,
// own modal dialogs left alone.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

#include "tests/gui/gui_test.h"

namespace {

// The first box takes the queued wxID_NO and the second finds the queue empty, so it gets the
// default; wxMessageBox reports these as wxNO and wxOK. Records keep call order, so index 0 is the
// first call.
TEST(GuiHarness, MessageBoxesAreAnsweredFromTheQueueAndRecorded) {
  gui_test::ClearMessageBoxes();
  gui_test::QueueAnswer(wxID_NO);
  int first = wxMessageBox(wxString::FromUTF8("您确定要退出本系统吗？"), wxString::FromUTF8("提示"), wxYES_NO);
  int second = wxMessageBox(wxString::FromUTF8("读取完成"), wxString::FromUTF8("信息"), wxOK);
  EXPECT_EQ(first, wxNO);
  EXPECT_EQ(second, wxOK);
  ASSERT_EQ(gui_test::MessageBoxes().size(), 2u);
  EXPECT_EQ(gui_test::MessageBoxes()[0].message, "您确定要退出本系统吗？");
  EXPECT_EQ(gui_test::MessageBoxes()[0].caption, "提示");
  EXPECT_EQ(gui_test::MessageBoxes()[1].caption, "信息");
}

// EXPECT_NONFATAL_FAILURE passes only if the statement causes exactly one nonfatal failure whose
// message contains "harness check".
TEST(GuiHarness, FailedWxAssertFailsTheTestInsteadOfOpeningADialog) {
  int before = gui_test::AssertCount();
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("harness check"), "harness check");
  EXPECT_EQ(gui_test::AssertCount(), before + 1);
}

// The panel is sized to the whole client area and pumped so its background is painted before the
// capture. (60, 40) is the centre of the 120 x 80 client.
TEST(GuiHarness, CaptureReadsTheColoursOnScreen) {
  wxFrame* frame = gui_test::MakeFrame(wxSize(120, 80));
  auto* panel = new wxPanel(frame);
  panel->SetBackgroundColour(wxColour(200, 30, 40));
  frame->Layout();
  panel->SetSize(frame->GetClientSize());
  gui_test::Pump(50);
  wxBitmap shot = gui_test::CaptureClient(panel);
  EXPECT_EQ(gui_test::PixelAt(shot, 60, 40), wxColour(200, 30, 40));
  gui_test::DestroyAndWait(frame);
}

// CallAfter runs inside ShowModal's event loop and waits until the dialog is on screen before
// ending it. ShowModal returning wxID_APPLY shows the dialog really ran.
TEST(GuiHarness, OwnModalDialogsShowAndEnd) {
  wxDialog dialog(nullptr, wxID_ANY, wxS("modal"));
  dialog.CallAfter([&dialog] {
    gui_test::WaitShown(&dialog);
    dialog.EndModal(wxID_APPLY);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_APPLY);
}

}  // namespace
