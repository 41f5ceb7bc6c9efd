// Harness for tests of windows: the test program's main starts wx once (gui_test_main.cpp); these helpers
// pump events, wait for windows, answer message boxes and read pixels back.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <ostream>

// Lets test failures show colours as rgb(r, g, b).
inline void PrintTo(const wxColour& colour, std::ostream* out) {
  *out << "rgb(" << int(colour.Red()) << ", " << int(colour.Green()) << ", " << int(colour.Blue()) << ")";
}

namespace gui_test {

// Handles pending events and idle processing for about `ms` milliseconds (at least one round).
void Pump(int ms = 0);
// Pumps until `done` is true or `timeout_ms` passed; returns the last value of `done`.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 3000);
// Pumps until the window is shown on screen (mapped by the X server).
bool WaitShown(wxWindow* window, int timeout_ms = 5000);

// A shown top-level frame of the given client size at a fixed place on the screen; destroyed by the
// caller (or left for the end of the program). Waits until it is on screen.
wxFrame* MakeFrame(const wxSize& client_size, const wxPoint& pos = wxPoint(40, 40));

// Hides and destroys a top-level window and pumps until it is gone, so that it cannot cover the next
// test's windows on screen.
void DestroyAndWait(wxWindow* window);

// Message boxes (wxMessageDialog and wxMessageBox) never show in tests: each is answered with the next
// queued answer (a wxID_* value), or wxID_OK when none is queued, and recorded.
struct MessageBoxRecord {
  std::string message;
  std::string caption;
  long style = 0;
};
void QueueAnswer(int id);
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// Screen pixels of a window's client area (what the X server shows), after pumping its paints.
wxBitmap CaptureClient(wxWindow* window);
// Screen pixels of a rectangle of the screen, as the X server shows them now.
wxBitmap CaptureScreen(const wxRect& rect);
wxColour PixelAt(const wxBitmap& bitmap, int x, int y);
wxColour PixelAt(const wxImage& image, int x, int y);  // for many samples: convert once
bool SavePng(const wxBitmap& bitmap, const std::string& path);

// Number of failed wx asserts seen so far (each also fails the running test).
int AssertCount();

}  // namespace gui_test
