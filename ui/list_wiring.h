// Connects the list windows (their services, refresh and reset) and the alert lists' hit hooks to the
// main frame's run control.
#pragma once

class CMainFrame;
class UiHooks;

// Fills g_list_services, g_refresh_list_view and g_reset_list_views for the frame and returns the hooks
// to install for the engine: the hits go to the alert lists, the tree operations to the frame's queue.
// The hooks live until the program ends.
UiHooks* connect_list_windows(CMainFrame* frame);
// Takes back what connect_list_windows gave the list windows (the frame calls it as it goes), so that
// no list window calls a frame that is gone.
void disconnect_list_windows();
