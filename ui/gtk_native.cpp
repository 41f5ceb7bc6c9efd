/*
 * Carries out the GTK-only helpers, with do-nothing or wx-based versions when GTK is absent. The
 * message-box tweaks share one emission hook on the GtkWidget "show" signal. The first setter
 * installs that hook, and the hook reads two file-level settings on every show, so a setting
 * affects boxes shown after it is made. The other functions query GTK or GDK directly, either on a
 * wx window's native handle or on the list of toplevels, and give false or 0 when the handle,
 * display or window is missing.
 */
#include "ui/gtk_native.h"

#include <algorithm>
#include <string_view>

#include <wx/menu.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace {

// Returning TRUE stops the emission, so the widget's key handlers do not run.
gboolean swallow_key(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// Stops buttons 2 and 3, which GDK numbers as middle and right; button 1 and events with no button
// number go on.
gboolean swallow_side_buttons(GtkWidget*, GdkEvent* event, gpointer) {
  guint button = 0;
  return gdk_event_get_button(event, &button) && (button == 2 || button == 3);
}

// Read by the show hook; 0 or less means no minimum.
int g_message_box_min_width = 0;
bool g_message_box_icons = false;

// The themed icon of a message box's kind; null for a box of no kind (GTK_MESSAGE_OTHER).
const char* icon_of_kind(GtkMessageType type) {
  switch (type) {
    case GTK_MESSAGE_INFO: return "dialog-information";
    case GTK_MESSAGE_WARNING: return "dialog-warning";
    case GTK_MESSAGE_QUESTION: return "dialog-question";
    case GTK_MESSAGE_ERROR: return "dialog-error";
    default: return nullptr;
  }
}

// The two macros silence deprecation warnings for the message-dialog image calls between them.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// GTK 3 keeps a message box's kind but no longer draws its icon: the box gets the themed icon beside its
// text, as GTK 2 drew it.
void give_kind_icon(GtkMessageDialog* box) {
  // Left at OTHER, a box whose type cannot be read gets no icon.
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(box, "message-type", &type, nullptr);
  const char* name = icon_of_kind(type);
  if (!name) return;
  GtkWidget* current = gtk_message_dialog_get_image(box);
  // A box that already shows an image keeps it, so showing the box again does not replace it.
  if (current && gtk_widget_get_visible(current) && GTK_IS_IMAGE(current)) return;  // shown before
  GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_message_dialog_set_image(box, image);
  gtk_widget_show(image);
}

// Wraps the deprecated getter, so callers outside the ignore block need no warning suppression.
GtkWidget* message_box_image(GtkMessageDialog* box) { return gtk_message_dialog_get_image(box); }
G_GNUC_END_IGNORE_DEPRECATIONS

// Runs when any widget is shown; gives a message box its icon and widens it before it is laid out on
// the screen.
gboolean on_widget_show(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  // values[0] is the emitting instance; without it there is nothing to inspect.
  if (n_values < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  // Every widget's show passes through here, so anything but a message dialog is let through at
  // once.
  if (!object || !G_TYPE_CHECK_INSTANCE_TYPE(object, gtk_message_dialog_get_type())) return TRUE;
  if (g_message_box_icons) give_kind_icon(GTK_MESSAGE_DIALOG(object));
  if (g_message_box_min_width <= 0) return TRUE;
  GtkWidget* widget = reinterpret_cast<GtkWidget*>(object);
  gint width = -1, height = -1;
  gtk_widget_get_size_request(widget, &width, &height);
  // Only widens: a request already at or above the minimum stays, and the height request is passed
  // back unchanged.
  if (width < g_message_box_min_width) gtk_widget_set_size_request(widget, g_message_box_min_width, height);
  return TRUE;  // stay installed
}

// The static flag makes later calls no-ops, and nothing removes the hook. The flag is also set
// when the signal lookup fails, so no retry happens.
void install_show_hook() {
  static bool installed = false;
  if (installed) return;
  guint show = g_signal_lookup("show", gtk_widget_get_type());
  if (show != 0) g_signal_add_emission_hook(show, 0, on_widget_show, nullptr, nullptr);
  installed = true;
}

}  // namespace

// Example: visible items 140 and 180 wide with a toggle size of 16 give 180 + 2·16 + 2 = 214. A
// menu with no visible items gives 0.
int native_menu_width(wxMenu* menu) {
  // Without the native GtkMenu there is nothing to measure.
  if (!menu || !menu->m_menu) return 0;
  // A menu that is not shown asks for no room; its items tell how wide it will be.
  int widest = 0, toggle = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu->m_menu));
  for (GList* c = children; c; c = c->next) {
    auto* item = static_cast<GtkWidget*>(c->data);
    if (!gtk_widget_get_visible(item)) continue;
    gint minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(item, &minimum, &natural);
    widest = std::max(widest, std::max(minimum, natural));
    gint toggle_size = 0;
    gtk_menu_item_toggle_size_request(GTK_MENU_ITEM(item), &toggle_size);
    toggle = std::max(toggle, static_cast<int>(toggle_size));
  }
  // The caller owns the list from gtk_container_get_children but not the widgets in it.
  g_list_free(children);
  // The menu keeps room for a check mark on either side of its items, and has a frame of its own.
  return widest > 0 ? widest + 2 * toggle + 2 : 0;
}

// The handlers are connected without keeping their ids and are never disconnected, so a second
// call on the same widget adds another set.
bool block_native_input(void* native_widget) {
  if (!native_widget) return false;
  auto* widget = static_cast<GtkWidget*>(native_widget);
  for (const char* signal : {"key-press-event", "key-release-event"})
    g_signal_connect(widget, signal, G_CALLBACK(swallow_key), nullptr);
  for (const char* signal : {"button-press-event", "button-release-event"})
    g_signal_connect(widget, signal, G_CALLBACK(swallow_side_buttons), nullptr);
  return true;
}

void set_message_box_min_width(int pixels) {
  install_show_hook();
  g_message_box_min_width = pixels;
}

void show_message_box_icons() {
  install_show_hook();
  g_message_box_icons = true;
}

// Stops at the first visible message dialog. The outputs are cleared as soon as that dialog is
// found, so a box without a mapped image gives true with an empty name and an empty rectangle.
bool native_message_box_icon(std::string* icon_name, wxRect* screen_rect) {
  bool found = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    found = true;
    icon_name->clear();
    *screen_rect = wxRect();
    GtkWidget* image = message_box_image(GTK_MESSAGE_DIALOG(widget));
    if (!image || !GTK_IS_IMAGE(image) || !gtk_widget_get_mapped(image)) continue;
    const gchar* name = nullptr;
    // Only an image set by icon name has a name to report; other storage types leave the name
    // empty but still report the place.
    if (gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME)
      gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
    if (name) *icon_name = name;
    GtkAllocation a;
    gtk_widget_get_allocation(image, &a);
    gint x = 0, y = 0;
    GdkWindow* window = gtk_widget_get_window(widget);
    // The dialog window's screen origin plus the image's offset inside the dialog gives the icon's
    // screen position. With no GdkWindow the origin stays 0,0.
    if (window) gdk_window_get_origin(window, &x, &y);
    gint dx = 0, dy = 0;
    gtk_widget_translate_coordinates(image, widget, 0, 0, &dx, &dy);
    *screen_rect = wxRect(x + dx, y + dy, a.width, a.height);
  }
  // Only the list is freed; the toplevel widgets in it are not owned by the caller.
  g_list_free(windows);
  return found;
}

bool native_toplevel_mapped(wxWindow* window) {
  if (!window) return false;
  // The GdkWindow exists only once the widget is realised, hence the null checks.
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
  // GDK marks the window withdrawn until the display tells it was mapped.
  return gdk && gtk_widget_get_mapped(widget) && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN);
}

bool native_toplevel_frame_rect(wxWindow* window, wxRect* rect) {
  if (!native_toplevel_mapped(window)) return false;
  GdkWindow* gdk = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
  GdkRectangle frame;
  // The frame extents include the window manager's decorations.
  gdk_window_get_frame_extents(gdk, &frame);
  *rect = wxRect(frame.x, frame.y, frame.width, frame.height);
  return true;
}

bool native_stack_above(wxWindow* window, wxWindow* sibling) {
  // A hidden window counts as absent, and so does one with no GdkWindow yet.
  auto gdk_of = [](wxWindow* w) -> GdkWindow* {
    if (!w || !w->IsShown()) return nullptr;
    GtkWidget* widget = static_cast<GtkWidget*>(w->GetHandle());
    return widget ? gtk_widget_get_window(widget) : nullptr;
  };
  GdkWindow* gdk = gdk_of(window);
  GdkWindow* below = gdk_of(sibling);
  if (!gdk || !below) return false;
  // TRUE stacks gdk directly above below rather than beneath it.
  gdk_window_restack(gdk, below, TRUE);
  return true;
}

bool native_lock_keys(LockKeys* keys) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  if (!keymap) return false;
  keys->caps = gdk_keymap_get_caps_lock_state(keymap);
  keys->num = gdk_keymap_get_num_lock_state(keymap);
  keys->scroll = gdk_keymap_get_scroll_lock_state(keymap);
  return true;
}

bool native_tooltip_shown() {
  bool shown = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    // Tooltips are recognised by their GType name; one visible tooltip is enough.
    if (gtk_widget_get_visible(widget) && std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkTooltipWindow")
      shown = true;
  }
  g_list_free(windows);
  return shown;
}

#else

// Without GTK, most functions report that nothing can be told. Mapping and the frame rectangle
// fall back to wx's own view of the window.
bool native_tooltip_shown() { return false; }
bool native_lock_keys(LockKeys*) { return false; }
bool native_toplevel_mapped(wxWindow* window) { return window && window->IsShownOnScreen(); }
bool native_toplevel_frame_rect(wxWindow* window, wxRect* rect) {
  if (!window || !window->IsShownOnScreen()) return false;
  *rect = window->GetRect();
  return true;
}
bool native_stack_above(wxWindow*, wxWindow*) { return false; }
int native_menu_width(wxMenu*) { return 0; }
bool block_native_input(void*) { return false; }
void set_message_box_min_width(int) {}
void show_message_box_icons() {}
bool native_message_box_icon(std::string*, wxRect*) { return false; }

#endif
