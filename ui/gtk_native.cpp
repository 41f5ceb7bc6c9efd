#include "ui/gtk_native.h"

#include <algorithm>
#include <string_view>

#include <wx/menu.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace {

gboolean swallow_key(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

gboolean swallow_side_buttons(GtkWidget*, GdkEvent* event, gpointer) {
  guint button = 0;
  return gdk_event_get_button(event, &button) && (button == 2 || button == 3);
}

int g_message_box_min_width = 0;

// Runs when any widget is shown; widens a message box before it is laid out on the screen.
gboolean on_widget_show(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  if (n_values < 1 || g_message_box_min_width <= 0) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!object || !G_TYPE_CHECK_INSTANCE_TYPE(object, gtk_message_dialog_get_type())) return TRUE;
  GtkWidget* widget = reinterpret_cast<GtkWidget*>(object);
  gint width = -1, height = -1;
  gtk_widget_get_size_request(widget, &width, &height);
  if (width < g_message_box_min_width) gtk_widget_set_size_request(widget, g_message_box_min_width, height);
  return TRUE;  // stay installed
}

}  // namespace

int native_menu_width(wxMenu* menu) {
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
  g_list_free(children);
  // The menu keeps room for a check mark on either side of its items, and has a frame of its own.
  return widest > 0 ? widest + 2 * toggle + 2 : 0;
}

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
  static bool installed = false;
  if (!installed) {
    guint show = g_signal_lookup("show", gtk_widget_get_type());
    if (show != 0) g_signal_add_emission_hook(show, 0, on_widget_show, nullptr, nullptr);
    installed = true;
  }
  g_message_box_min_width = pixels;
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
    if (gtk_widget_get_visible(widget) && std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkTooltipWindow")
      shown = true;
  }
  g_list_free(windows);
  return shown;
}

#else

bool native_tooltip_shown() { return false; }
bool native_lock_keys(LockKeys*) { return false; }
int native_menu_width(wxMenu*) { return 0; }
bool block_native_input(void*) { return false; }
void set_message_box_min_width(int) {}

#endif
