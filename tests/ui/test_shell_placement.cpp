// The window's placement across a restart with a window manager on the display, as on a desktop: a
// maximised window comes back maximised and restores to the size it had, also when the window manager
// restores it (its title button), floating panes come back above the window, and a restored window lies
// wholly on the screen.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/shell_fixture.h"
#include "ui/workspace_layout.h"

#include <wx/aui/floatpane.h>
#include <wx/display.h>

// Last: the X headers define names (None, Window) that other headers use.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

extern char** environ;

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

// The 32-bit items of a window's property; empty when it has none (or the window is gone).
std::vector<long> property_items(Window window, const char* name, Atom type) {
  Display* display = gdk_x11_get_default_xdisplay();
  std::vector<long> items;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return items;
}

bool maximised(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  const std::vector<long> state = property_items(window, "_NET_WM_STATE", XA_ATOM);
  auto has = [&](const char* name) {
    return std::find(state.begin(), state.end(), static_cast<long>(XInternAtom(display, name, False))) != state.end();
  };
  return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// A maximised window of another process that the window manager shows; 0 when there is none.
Window maximised_window_of(pid_t pid) {
  const Window root = DefaultRootWindow(gdk_x11_get_default_xdisplay());
  for (long window : property_items(root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    const std::vector<long> owner = property_items(static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
    if (owner.size() == 1 && owner[0] == pid && maximised(static_cast<Window>(window))) return static_cast<Window>(window);
  }
  return 0;
}

// A window's rectangle on the screen with the window manager's frame.
wxRect frame_rect(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  wxRect rect;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XWindowAttributes attributes;
  int x = 0, y = 0;
  Window child = 0;
  if (XGetWindowAttributes(display, window, &attributes) &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    std::vector<long> extents = property_items(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
    extents.resize(4, 0);
    rect = wxRect(x - extents[0], y - extents[2], attributes.width + extents[0] + extents[1],
                  attributes.height + extents[2] + extents[3]);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return rect;
}

// What the window manager does for its title button or a double click on the title bar: the window is
// no longer maximised.
void unmaximise_as_window_manager(Window window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[3] = 2;  // asked by the operator
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// Starts the built program with a home of its own (this environment otherwise); its process id.
pid_t spawn_program(const std::filesystem::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0) env.push_back(entry);
  }
  std::string program = QUARVEX_PROGRAM;
  std::vector<char*> argv = {program.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUARVEX_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Asks the program to end as the system does (it leaves as after 退出系统); its exit status, or -1 when it
// had to be killed.
int end_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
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

// The first window of a program is mapped at a placeholder size and takes its stored size a moment
// later; the window manager restores a maximised window to the size it had when it was maximised. So the
// program itself is started, as the operator does, and the window manager restores the window.
TEST_F(PlacementTest, AWindowRestoredByTheWindowManagerTakesItsStoredPlaceAndSize) {
  const std::filesystem::path home = dir_.path() / "home";
  const std::filesystem::path settings = home / "config" / "KESTRAVOL" / "Quarvex.conf";
  std::filesystem::create_directories(settings.parent_path());
  std::filesystem::create_directories(home / "run");
  {
    wxFileConfig config(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8(settings.c_str()), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    StoredWorkspace stored;
    stored.frame_rect = wxS("100,60,900,640");
    stored.maximized = true;
    write_workspace(&config, stored);
  }
  const pid_t pid = spawn_program(home);
  ASSERT_GT(pid, 0);
  Window window = 0;
  EXPECT_TRUE(gui_test::PumpUntil([&] { return (window = maximised_window_of(pid)) != 0; }, 30000))
      << "the program's window did not come up maximised";
  if (window) {
    unmaximise_as_window_manager(window);
    const wxRect stored(100, 60, 900, 640);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return !maximised(window) && frame_rect(window) == stored; }, 5000))
        << frame_rect(window).x << "," << frame_rect(window).y << " " << frame_rect(window).width << "x"
        << frame_rect(window).height;
  }
  // Left now, the program keeps that place, no longer maximised.
  const int status = end_program(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  wxFileConfig config(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8(settings.c_str()), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  const StoredWorkspace kept = read_workspace(&config);
  EXPECT_EQ(kept.frame_rect.ToStdString(), "100,60,900,640");
  EXPECT_FALSE(kept.maximized);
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
