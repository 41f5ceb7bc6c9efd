// The few things the program asks of GTK directly, where wxWidgets offers no way: the natural width of a
// popup menu, input kept away from the embedded web view, and the width and icon of the native message
// boxes. The functions do nothing on a build without GTK.
#pragma once

#include <string>

#include <wx/gdicmn.h>

class wxMenu;
class wxWindow;

// The width in pixels the menu will take when it pops up; 0 when it cannot be told.
int native_menu_width(wxMenu* menu);

// Key presses and releases and the right and middle mouse buttons never reach the native widget (a
// GtkWidget; the web view's own handlers never see them). False without a widget.
bool block_native_input(void* native_widget);

// Native message boxes shown from now on are at least this many pixels wide (0: their natural width),
// so that the window manager has room for their caption.
void set_message_box_min_width(int pixels);

// Native message boxes shown from now on show the icon of their kind (information, warning, question,
// error) beside their text; GTK 3 no longer draws it. A box of no kind keeps none.
void show_message_box_icons();

// While a native message box is on the screen: true, the name of the themed icon it shows ("" for none)
// and where that icon is on the screen. False when no native message box is shown.
bool native_message_box_icon(std::string* icon_name, wxRect* screen_rect);

// The state of the keyboard's lock keys as the display knows it (the toggles, not whether the key is held
// down). False for each when it cannot be told.
struct LockKeys {
  bool caps = false;
  bool num = false;
  bool scroll = false;
};
bool native_lock_keys(LockKeys* keys);

// Whether the display has mapped the top-level window: the window manager has taken it (a request to
// maximise it or to stack other windows above it counts from then on). IsShownOnScreen without GTK.
bool native_toplevel_mapped(wxWindow* window);

// The top-level window's rectangle on the screen with the window manager's frame, as the display has it
// now (not as the program last asked for it). False when the window is not mapped or it cannot be told.
bool native_toplevel_frame_rect(wxWindow* window, wxRect* rect);

// Asks the window manager to stack the shown top-level window just above `sibling`, another top-level
// window, so that windows above that one (a dialog) stay above it (wxWidgets raises only its client area
// on GTK). False when either is not shown.
bool native_stack_above(wxWindow* window, wxWindow* sibling);

// True while a tooltip window of the toolkit is shown on screen.
bool native_tooltip_shown();
