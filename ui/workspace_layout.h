// The workspace's layout in the per-user settings (workspace section "Settings"): the main window's place
// and size and whether it is maximised, the docking panes' arrangement (sizes, sides, floating panes with
// their place) and the order of the list windows' tabs. Stored when the program is left, restored at the
// next start. Every stored value is checked before it is used: one that does not fit the panes this program
// has, a place on no screen or a damaged text is ignored, and that part of the layout stays the default.
#pragma once

#include <optional>
#include <vector>

#include <wx/aui/framemanager.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxConfigBase;

struct StoredWorkspace {
  wxString frame_rect;  // "x,y,width,height" of the window when not maximised
  bool maximized = false;
  wxString panes;      // the docking manager's perspective text
  wxString list_tabs;  // window indexes in tab order, "0,1,2,..."
};

StoredWorkspace read_workspace(wxConfigBase* config);
// Writes the four values and flushes the file.
void write_workspace(wxConfigBase* config, const StoredWorkspace& stored);

// The screens' rectangles.
std::vector<wxRect> display_rects();
// The screens' client areas (without the desktop's panels).
std::vector<wxRect> display_client_areas();

wxString format_frame_rect(const wxRect& rect);
// "x,y,width,height" with a size of 200 to 20000 pixels each way; anything else gives nothing.
std::optional<wxRect> parse_frame_rect(const wxString& text);
// True when the window's top band (where its caption is grabbed) lies on a screen far enough to be seen
// and dragged: at least 80 pixels wide and 20 high of it.
bool rect_reachable(const wxRect& rect, const std::vector<wxRect>& displays);
// The rectangle moved, and made smaller where it must, so that it lies wholly in the area that holds the
// most of it (the first area when none holds any of it). The rectangle itself when no area is given.
wxRect fit_on_screen(const wxRect& rect, const std::vector<wxRect>& areas);

// True when a stored perspective names each of the panes exactly once and no other, with their captions
// and abilities unchanged, sides they may dock at, sane sizes, and every floating pane reachable on a
// screen. A pane that can be neither floated nor closed never starts hidden.
bool pane_layout_fits(const wxString& perspective, const wxAuiPaneInfoArray& panes, const std::vector<wxRect>& displays);

wxString format_tab_order(const std::vector<int>& order);
// A permutation of 0..count-1 written as "i,j,..."; anything else gives nothing.
std::optional<std::vector<int>> parse_tab_order(const wxString& text, int count);
