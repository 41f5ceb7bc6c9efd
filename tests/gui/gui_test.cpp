/*
 * Support for wxWidgets GUI tests. A modal-dialog hook answers each message box from a queue of
 * answers and records what the box showed, while an assert handler turns wx asserts into test
 * failures. Helpers pump the event loop for a time, until a condition holds, until a window is
 * shown or until it is deleted. Screen capture reads pixels from the X server when built with X11,
 * and otherwise blits through a screen DC. Message boxes are answered only while the hook that
 * InstallHooks registers stays registered.
 */
#include "tests/gui/gui_test.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <deque>

#ifdef QUARVEX_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace gui_test {

namespace {

// QueueAnswer adds to the back, and Enter takes from the front; once the queue is empty, each box
// is answered with wxID_OK.
std::deque<int> g_answers;
std::vector<MessageBoxRecord> g_boxes;
// Counts wx asserts seen since the start, so AssertCount can check them after the non-fatal
// failures they raised.
int g_asserts = 0;

// Answers message boxes; every other dialog shows as usual (tests open their own modal dialogs).
class MessageBoxAnswerer : public wxModalDialogHook {
 protected:
  // Returning wxID_NONE lets a dialog that is not a message box show modally as usual; any other
  // id ends the box at once with that id, so it never appears on screen.
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) return wxID_NONE;
    MessageBoxRecord record;
    record.message = box->GetMessage().utf8_string();
    // The extended message is joined after a newline, so a test can match both parts in one
    // string.
    if (!box->GetExtendedMessage().empty()) record.message += "\n" + box->GetExtendedMessage().utf8_string();
    record.caption = box->GetTitle().utf8_string();
    record.style = box->GetMessageDialogStyle();
    g_boxes.push_back(record);
    int answer = wxID_OK;
    if (!g_answers.empty()) {
      answer = g_answers.front();
      g_answers.pop_front();
    }
    return answer;
  }
  void Exit(wxDialog*) override {}
};

MessageBoxAnswerer* g_answerer = nullptr;

// ADD_FAILURE_AT reports at the assert's own file and line and does not stop the test, so later
// steps still run.
void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ++g_asserts;
  ADD_FAILURE_AT(file.utf8_string().c_str(), line)
      << "wx assert failed in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

}  // namespace

// The assert handler is set on every call, but the hook is registered once, so repeated calls
// never stack answerers.
void InstallHooks() {
  wxSetAssertHandler(OnAssert);
  if (!g_answerer) {
    g_answerer = new MessageBoxAnswerer;
    g_answerer->Register();
  }
}

// Only the dialog hook is removed; the assert handler set by InstallHooks stays in place.
void RemoveHooks() {
  if (g_answerer) {
    g_answerer->Unregister();
    delete g_answerer;
    g_answerer = nullptr;
  }
}

// The do-while runs at least one round even for 0 ms, and a final round after the deadline catches
// events queued during the last sleep.
void Pump(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(1);
  } while (std::chrono::steady_clock::now() < until);
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  wxYield();
}

// At the deadline, done() is asked once more, so a condition met by the last pump still counts as
// success.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    Pump(5);
  }
  return true;
}

bool WaitShown(wxWindow* window, int timeout_ms) {
  return PumpUntil([window] { return window->IsShownOnScreen(); }, timeout_ms);
}

// The size is given to the client area rather than the outer frame, and the 50 ms pump lets first
// layout and paint settle before the test draws or captures.
wxFrame* MakeFrame(const wxSize& client_size, const wxPoint& pos) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("test"), pos, wxDefaultSize);
  frame->SetClientSize(client_size);
  frame->Show();
  WaitShown(frame);
  Pump(50);
  return frame;
}

// Destroy defers deletion to idle time; the weak reference turns null once the window is really
// deleted, so the loop pumps up to 2 s for that.
void DestroyAndWait(wxWindow* window) {
  if (!window) return;
  wxWeakRef<wxWindow> weak(window);
  window->Hide();
  window->Destroy();
  PumpUntil([&] { return !weak; }, 2000);
  Pump(20);
}

void QueueAnswer(int id) { g_answers.push_back(id); }
const std::vector<MessageBoxRecord>& MessageBoxes() { return g_boxes; }
// Leftover answers are dropped too, so a queued answer cannot reach a later test's box.
void ClearMessageBoxes() {
  g_boxes.clear();
  g_answers.clear();
}

namespace {

#ifdef QUARVEX_HAVE_X11
// Reads the screen straight from the X server: wxScreenDC on GTK 3 may hand back an earlier picture.
wxImage ReadScreen(const wxRect& rect) {
  // If the display cannot be opened or XGetImage fails, the image stays invalid and CaptureScreen
  // falls back to the screen DC.
  wxImage image;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return image;
  XImage* x = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                        static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (x) {
    image.Create(rect.width, rect.height, false);
    // Gives the index of the mask's lowest set bit; for a mask of 0xff0000 it is 16, so (v & mask)
    // >> 16 leaves an 8-bit channel value.
    auto shift = [](unsigned long mask) {
      int s = 0;
      while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
      }
      return s;
    };
    const int rs = shift(x->red_mask), gs = shift(x->green_mask), bs = shift(x->blue_mask);
    for (int py = 0; py < rect.height; ++py)
      for (int px = 0; px < rect.width; ++px) {
        unsigned long v = XGetPixel(x, px, py);
        image.SetRGB(px, py, static_cast<unsigned char>((v & x->red_mask) >> rs),
                     static_cast<unsigned char>((v & x->green_mask) >> gs),
                     static_cast<unsigned char>((v & x->blue_mask) >> bs));
      }
    XDestroyImage(x);
  }
  XCloseDisplay(display);
  return image;
}
#endif

}  // namespace

// Refresh and Update force a repaint before capture; the client origin is turned into screen
// coordinates for the rectangle.
wxBitmap CaptureClient(wxWindow* window) {
  window->Refresh();
  window->Update();
  Pump(30);
  return CaptureScreen(wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize()));
}

wxBitmap CaptureScreen(const wxRect& rect) {
#ifdef QUARVEX_HAVE_X11
  wxImage image = ReadScreen(rect);
  if (image.IsOk()) return wxBitmap(image, 24);
#endif
  wxBitmap bitmap(rect.width, rect.height, 24);
  wxMemoryDC mem(bitmap);
  wxScreenDC screen;
  mem.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  mem.SelectObject(wxNullBitmap);
  return bitmap;
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y) { return PixelAt(bitmap.ConvertToImage(), x, y); }

wxColour PixelAt(const wxImage& image, int x, int y) {
  // Points outside the image give wxNullColour instead of reading past its bounds.
  if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) return wxNullColour;
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

bool SavePng(const wxBitmap& bitmap, const std::string& path) {
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

int AssertCount() { return g_asserts; }

}  // namespace gui_test
