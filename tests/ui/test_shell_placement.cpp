// The window's placement across a restart with a window manager on the display, as on a desktop: a
// maximised window comes back maximised and restores to the size it had, floating panes come back above
// the window, and a restored window lies wholly on the screen.
#include <algorithm>
#include <vector>

#include "tests/ui/shell_fixture.h"
#include "ui/workspace_layout.h"

#include <wx/aui/floatpane.h>
#include <wx/display.h>

// Last: the X headers define names (None, Window) that other headers use.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

// The display's windows from the bottom to the top, as the window manager stacks them.
std::vector<Window> stacking_order() {
  std::vector<Window> order;
  GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
  for (GList* w = stack; w; w = w->next) {
    order.push_back(gdk_x11_window_get_xid(GDK_WINDOW(w->data)));
    g_object_unref(w->data);
  }
  g_list_free(stack);
  return order;
}

Window xid(wxWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
  return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

// True when the window manager stacks `upper` above `lower`.
bool stacked_above(wxWindow* upper, wxWindow* lower) {
  const std::vector<Window> order = stacking_order();
  auto up = std::find(order.begin(), order.end(), xid(upper));
  auto low = std::find(order.begin(), order.end(), xid(lower));
  return up != order.end() && low != order.end() && up > low;
}

class PlacementTest : public ShellTest {
 protected:
  // Leaves the program through the exit question, so that the layout is stored, and reads the stored
  // settings as the next start does.
  void LeaveAndReopen() {
    gui_test::QueueAnswer(wxID_YES);
    frame_->Close();
    ASSERT_TRUE(gui_test::PumpUntil([] { return g_main_frame == nullptr; }));
    frame_ = nullptr;
    OpenConfig();
  }
  // Places the window and waits until the window manager has put it there.
  void PlaceAt(const wxRect& rect) {
    frame_->SetSize(rect);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return frame_->GetRect() == rect; }, 5000)) << frame_->GetRect().x;
  }
};

TEST_F(PlacementTest, AMaximisedWindowComesBackMaximisedAndRestoresToItsOwnSize) {
  MakeFrame();
  const wxRect normal(60, 40, 900, 640);
  PlaceAt(normal);
  frame_->Maximize(true);
  ASSERT_TRUE(gui_test::PumpUntil([&] { return frame_->IsMaximized() && frame_->GetSize() != normal.GetSize(); }, 5000));
  LeaveAndReopen();
  const StoredWorkspace stored = read_workspace(config_.get());
  EXPECT_TRUE(stored.maximized);
  EXPECT_EQ(stored.frame_rect, wxS("60,40,900,640"));  // the size to restore to, not the maximised one

  MakeFrame(true);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->IsMaximized(); }, 5000));
  const wxRect area = wxDisplay(0u).GetClientArea();
  EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->GetSize().x >= area.width - 2; }, 5000)) << frame_->GetSize().x;
  frame_->Maximize(false);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !frame_->IsMaximized() && frame_->GetRect() == normal; }, 5000))
      << frame_->GetRect().x << "," << frame_->GetRect().y << " " << frame_->GetSize().x << "x" << frame_->GetSize().y;
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

// Floating panes are made before the window is shown; the window manager would stack the window it maps
// last above them.
TEST_F(PlacementTest, FloatingPanesComeBackAboveTheWindow) {
  for (bool maximised : {true, false}) {
    SCOPED_TRACE(maximised ? "maximised" : "not maximised");
    config_->DeleteGroup(wxS("/Settings"));
    MakeFrame();
    PlaceAt(wxRect(40, 30, 1000, 700));
    frame_->TreePaneInfo(2).Float().FloatingPosition(wxPoint(700, 300)).FloatingSize(260, 320);
    frame_->aui().Update();
    if (maximised) {
      frame_->Maximize(true);
      ASSERT_TRUE(gui_test::PumpUntil([&] { return frame_->IsMaximized(); }, 5000));
    }
    LeaveAndReopen();

    MakeFrame(true);
    const wxAuiPaneInfo& mac = frame_->TreePaneInfo(2);
    ASSERT_TRUE(mac.IsFloating() && mac.IsShown());
    ASSERT_NE(mac.frame, nullptr);
    EXPECT_TRUE(gui_test::PumpUntil(
        [&] { return frame_->IsMaximized() == maximised && mac.frame->IsShownOnScreen() && stacked_above(mac.frame, frame_); },
        5000));
    EXPECT_EQ(mac.frame->GetPosition(), wxPoint(700, 300));
    // It stays there while the program runs on.
    gui_test::Pump(300);
    EXPECT_TRUE(stacked_above(mac.frame, frame_));
    DestroyFrame();
  }
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

// A stored place that reaches past the screen's edge comes back moved, and made smaller where it must, so
// that the whole window is on the screen.
TEST_F(PlacementTest, ARestoredWindowLiesWhollyOnTheScreen) {
  const wxRect area = wxDisplay(0u).GetClientArea();
  ASSERT_EQ(area, wxRect(0, 0, 1280, 1024));  // the test display, with no panels
  const struct {
    const char* stored;
    wxRect placed;
  } rows[] = {
      {"600,500,1200,800", wxRect(80, 224, 1200, 800)},   // past the right and the bottom edge
      {"-300,-10,900,640", wxRect(0, 0, 900, 640)},       // past the left and the top edge
      {"100,100,1400,1100", wxRect(0, 0, 1280, 1024)},    // larger than the screen
      {"200,100,900,640", wxRect(200, 100, 900, 640)},    // on the screen: where it was
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    config_->DeleteGroup(wxS("/Settings"));
    config_->Write(wxS("/Settings/WindowPlacement"), wxString::FromAscii(row.stored));
    MakeFrame(true);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->GetRect() == row.placed; }, 5000))
        << frame_->GetRect().x << "," << frame_->GetRect().y << " " << frame_->GetSize().x << "x" << frame_->GetSize().y;
    DestroyFrame();
  }

  // A floating pane that reaches past the right edge comes back moved onto the screen.
  config_->DeleteGroup(wxS("/Settings"));
  MakeFrame();
  frame_->TreePaneInfo(2).Float().FloatingPosition(wxPoint(1150, 300)).FloatingSize(260, 320);
  frame_->aui().Update();
  const wxString layout = frame_->aui().SavePerspective();
  DestroyFrame();
  config_->Write(wxS("/Settings/PaneLayout"), layout);
  MakeFrame(true);
  const wxAuiPaneInfo& mac = frame_->TreePaneInfo(2);
  ASSERT_TRUE(mac.IsFloating() && mac.frame);
  EXPECT_TRUE(gui_test::PumpUntil([&] { return mac.frame->GetRect() == wxRect(1020, 300, 260, 320); }, 5000))
      << mac.frame->GetPosition().x;
  EXPECT_EQ(gui_test::AssertCount(), 0);
}

}  // namespace
