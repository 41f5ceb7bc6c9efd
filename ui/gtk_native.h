// The few things the program asks of GTK directly, where wxWidgets offers no way: the natural width of a
// popup menu, input kept away from the embedded web view, and a lower bound for the width of the native
// message boxes. The functions do nothing on a build without GTK.
#pragma once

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

// The state of the keyboard's lock keys as the display knows it (the toggles, not whether the key is held
// down). False for each when it cannot be told.
struct LockKeys {
  bool caps = false;
  bool num = false;
  bool scroll = false;
};
bool native_lock_keys(LockKeys* keys);

// True while a tooltip window of the toolkit is shown on screen.
bool native_tooltip_shown();
