/*
 * Moves the workspace settings between the config and a StoredWorkspace as raw strings, and checks
 * those strings before they are applied. strict_number and number_list do all number parsing;
 * parse_frame_rect and parse_tab_order build on them. pane_layout_fits splits a perspective into
 * dock-size entries and pane records and passes each pane record to pane_fits, which compares it
 * with the live pane of the same name and, for a floating pane, checks its place with
 * rect_reachable. fit_on_screen is a separate step that clamps a rectangle into the display area
 * overlapping it most. Reading and writing never validate; callers run the checks themselves.
 */
#include "ui/workspace_layout.h"

#include <algorithm>
#include <map>
#include <set>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/tokenzr.h>

namespace {

const wxString kFrameRectKey = wxS("/Settings/WindowPlacement");
const wxString kMaximizedKey = wxS("/Settings/WindowMaximized");
const wxString kPanesKey = wxS("/Settings/PaneLayout");
const wxString kListTabsKey = wxS("/Settings/ListTabOrder");

constexpr long kMaxPixels = 20000;
constexpr long kMaxPlace = 100000;
constexpr long kMaxIndex = 1000;

// A decimal number, an optional minus sign first, within [low, high]; nothing else around it.
bool strict_number(const wxString& text, long low, long high, long* out) {
  // Empty text or text over 12 characters is rejected before any digit is read.
  if (text.empty() || text.length() > 12) return false;
  // Only a leading minus is allowed, and "-" alone fails; "+5", " 5" or "5-" fail in the loop.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.length()) return false;
  long value = 0;
  for (; i < text.length(); ++i) {
    wxUniChar c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<long>(c.GetValue() - '0');
  }
  // Digits accumulate unsigned and the sign is applied last, e.g. "-42" gives 42, then -42, which
  // is then range-checked.
  if (text[0] == '-') value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

std::optional<std::vector<long>> number_list(const wxString& text, const wxString& separator) {
  std::vector<long> values;
  // Empty tokens are kept, so "1,,2" or a trailing comma yields an empty token that strict_number
  // rejects. Every value must lie within ±kMaxPlace.
  wxStringTokenizer tokens(text, separator, wxTOKEN_RET_EMPTY_ALL);
  while (tokens.HasMoreTokens()) {
    long v = 0;
    if (!strict_number(tokens.GetNextToken(), -kMaxPlace, kMaxPlace, &v)) return std::nullopt;
    values.push_back(v);
  }
  return values;
}

// The state bits the layout may change: where a pane is and whether it shows. Every other bit is an
// ability the program gives the pane and must come back as it is.
constexpr unsigned kLayoutBits = wxAuiPaneInfo::optionFloating | wxAuiPaneInfo::optionHidden |
                                 wxAuiPaneInfo::optionActive | wxAuiPaneInfo::savedHiddenState |
                                 wxAuiPaneInfo::actionPane;

bool side_allowed(const wxAuiPaneInfo& pane, long dir) {
  // A pane that is not dockable may only keep the direction it already has.
  if (!pane.IsDockable()) return dir == pane.dock_direction;
  switch (dir) {
    case wxAUI_DOCK_TOP: return pane.IsTopDockable();
    case wxAUI_DOCK_BOTTOM: return pane.IsBottomDockable();
    case wxAUI_DOCK_LEFT: return pane.IsLeftDockable();
    case wxAUI_DOCK_RIGHT: return pane.IsRightDockable();
    // Any other direction fails here, including 0 and 5, which the dir range check in pane_fits
    // still lets through.
    default: return false;
  }
}

bool pane_fits(const std::map<wxString, wxString>& fields, const wxAuiPaneInfo& pane,
               const std::vector<wxRect>& displays) {
  // pane_layout_fits has already checked that every key is present, so the at() calls here find
  // their fields.
  if (fields.at(wxS("caption")) != pane.caption) return false;
  long state = 0;
  if (!strict_number(fields.at(wxS("state")), 0, 0xFFFFFFFFL, &state)) return false;
  const unsigned s = static_cast<unsigned>(state);
  // Bits outside kLayoutBits must match exactly, so a stored record cannot change what the pane is
  // allowed to do.
  if ((s & ~kLayoutBits) != (pane.state & ~kLayoutBits)) return false;
  const bool floating = s & wxAuiPaneInfo::optionFloating;
  if (floating && !pane.IsFloatable()) return false;
  // A pane the operator can neither float nor close would be lost for good.
  if ((s & wxAuiPaneInfo::optionHidden) && !pane.IsFloatable() && !pane.HasCloseButton()) return false;
  std::map<wxString, long> n;
  struct Range {
    const char* key;
    long low, high;
  } ranges[] = {{"dir", 0, 5},       {"layer", 0, kMaxIndex},  {"row", 0, kMaxIndex},
                {"pos", 0, kMaxIndex}, {"prop", 0, 100000000}, {"bestw", -1, kMaxPixels},
                {"besth", -1, kMaxPixels}, {"minw", -1, kMaxPixels}, {"minh", -1, kMaxPixels},
                {"maxw", -1, kMaxPixels}, {"maxh", -1, kMaxPixels}, {"floatx", -kMaxPlace, kMaxPlace},
                {"floaty", -kMaxPlace, kMaxPlace}, {"floatw", -1, kMaxPixels}, {"floath", -1, kMaxPixels}};
  for (const Range& r : ranges) {
    long v = 0;
    // Each field is range-checked and kept in n. One bad field rejects the whole pane.
    if (!strict_number(fields.at(wxString::FromAscii(r.key)), r.low, r.high, &v)) return false;
    n[wxString::FromAscii(r.key)] = v;
  }
  if (!side_allowed(pane, n[wxS("dir")])) return false;
  if (floating) {
    // A non-positive float size falls back to the best size: floatw -1 with bestw 300 gives width
    // 300. If both are non-positive, the pane is rejected.
    long w = n[wxS("floatw")] > 0 ? n[wxS("floatw")] : n[wxS("bestw")];
    long h = n[wxS("floath")] > 0 ? n[wxS("floath")] : n[wxS("besth")];
    if (w <= 0 || h <= 0) return false;
    if (!rect_reachable(wxRect(n[wxS("floatx")], n[wxS("floaty")], w, h), displays)) return false;
  }
  return true;
}

}  // namespace

StoredWorkspace read_workspace(wxConfigBase* config) {
  StoredWorkspace stored;
  // A null config gives all defaults. A missing key leaves its string empty.
  if (!config) return stored;
  config->Read(kFrameRectKey, &stored.frame_rect);
  long maximized = 0;
  config->Read(kMaximizedKey, &maximized, 0L);
  // Only the stored value 1 counts as maximised; 2 or any other value does not.
  stored.maximized = maximized == 1;
  config->Read(kPanesKey, &stored.panes);
  config->Read(kListTabsKey, &stored.list_tabs);
  return stored;
}

void write_workspace(wxConfigBase* config, const StoredWorkspace& stored) {
  // A null config writes nothing. Otherwise all four values are written and then flushed.
  if (!config) return;
  config->Write(kFrameRectKey, stored.frame_rect);
  config->Write(kMaximizedKey, stored.maximized ? 1L : 0L);
  config->Write(kPanesKey, stored.panes);
  config->Write(kListTabsKey, stored.list_tabs);
  config->Flush();
}

std::vector<wxRect> display_rects() {
  std::vector<wxRect> rects;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) rects.push_back(wxDisplay(i).GetGeometry());
  return rects;
}

std::vector<wxRect> display_client_areas() {
  std::vector<wxRect> rects;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) rects.push_back(wxDisplay(i).GetClientArea());
  return rects;
}

wxRect fit_on_screen(const wxRect& rect, const std::vector<wxRect>& areas) {
  // The rectangle wins the area with the largest overlap; ties keep the earlier area, and no
  // overlap at all keeps the first. Example: rect (1900,100,400,300) with areas (0,0,1920,1080)
  // and (1920,0,1920,1080) overlaps them by 6000 and 114000, so the second wins, and x clamps to
  // 1920.
  if (areas.empty()) return rect;
  const wxRect* best = &areas.front();
  long best_overlap = 0;
  for (const wxRect& area : areas) {
    const wxRect common = rect.Intersect(area);
    const long overlap = static_cast<long>(common.width) * common.height;
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = &area;
    }
  }
  wxRect fitted = rect;
  // Shrinking comes first so the clamp bounds below keep low ≤ high, as std::clamp requires.
  fitted.width = std::min(fitted.width, best->width);
  fitted.height = std::min(fitted.height, best->height);
  fitted.x = std::clamp(fitted.x, best->x, best->x + best->width - fitted.width);
  fitted.y = std::clamp(fitted.y, best->y, best->y + best->height - fitted.height);
  return fitted;
}

wxString format_frame_rect(const wxRect& rect) {
  return wxString::Format(wxS("%d,%d,%d,%d"), rect.x, rect.y, rect.width, rect.height);
}

std::optional<wxRect> parse_frame_rect(const wxString& text) {
  std::optional<std::vector<long>> v = number_list(text, wxS(","));
  if (!v || v->size() != 4) return std::nullopt;
  const long w = (*v)[2], h = (*v)[3];
  // Only the size is bounded here. x and y just have to pass number_list's ±kMaxPlace.
  if (w < 200 || h < 200 || w > kMaxPixels || h > kMaxPixels) return std::nullopt;
  return wxRect(static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>(w), static_cast<int>(h));
}

bool rect_reachable(const wxRect& rect, const std::vector<wxRect>& displays) {
  if (rect.width <= 0 || rect.height <= 0) return false;
  // Only the top 30 pixels count. A 500-high window needs 80×20 of that band on one display; a
  // 10-high window needs its whole height.
  const wxRect band(rect.x, rect.y, rect.width, std::min(rect.height, 30));
  for (const wxRect& display : displays) {
    wxRect seen = band.Intersect(display);
    if (seen.width >= 80 && seen.height >= std::min(band.height, 20)) return true;
  }
  return false;
}

bool pane_layout_fits(const wxString& perspective, const wxAuiPaneInfoArray& panes, const std::vector<wxRect>& displays) {
  // The layout this program writes has no escaped delimiters.
  if (perspective.empty() || perspective.Find('\\') != wxNOT_FOUND) return false;
  // parts[0] must be the "layout2" marker.
  wxArrayString parts = wxSplit(perspective, '|', '\0');
  if (parts.empty() || parts[0] != wxS("layout2")) return false;
  static const char* const kKeys[] = {"name",  "caption", "state", "dir",   "layer",  "row",    "pos",
                                      "prop",  "bestw",   "besth", "minw",  "minh",   "maxw",   "maxh",
                                      "floatx", "floaty", "floatw", "floath"};
  std::set<wxString> seen;
  for (size_t i = 1; i < parts.size(); ++i) {
    const wxString& part = parts[i];
    if (part.empty()) continue;
    if (part.StartsWith(wxS("dock_size("))) {
      // Expects "dock_size(dir,layer,row)=size", e.g. "dock_size(4,0,1)=250". The comparison below
      // rejects any text between ')' and '='.
      wxString inner = part.Mid(10).BeforeFirst(')');
      wxString size = part.AfterFirst('=');
      std::optional<std::vector<long>> v = number_list(inner, wxS(","));
      long s = 0;
      if (part.Mid(10 + inner.length()) != wxS(")=") + size || !v || v->size() != 3) return false;
      // dir here is 1..5, a real dock side, and size is 0..kMaxPixels.
      if ((*v)[0] < 1 || (*v)[0] > 5 || (*v)[1] < 0 || (*v)[1] > kMaxIndex || (*v)[2] < 0 || (*v)[2] > kMaxIndex ||
          !strict_number(size, 0, kMaxPixels, &s))
        return false;
      continue;
    }
    std::map<wxString, wxString> fields;
    // Pane records are "key=value" fields joined by ';'. A field without '=' or a repeated key
    // rejects the layout.
    for (const wxString& field : wxSplit(part, ';', '\0')) {
      if (field.empty()) continue;
      if (field.Find('=') == wxNOT_FOUND) return false;
      wxString key = field.BeforeFirst('=');
      if (!fields.emplace(key, field.AfterFirst('=')).second) return false;
    }
    // Exactly the 18 keys in kKeys are required: no more and no fewer.
    if (fields.size() != std::size(kKeys)) return false;
    for (const char* key : kKeys)
      if (!fields.count(wxString::FromAscii(key))) return false;
    const wxString& name = fields[wxS("name")];
    const wxAuiPaneInfo* pane = nullptr;
    // If live panes share a name, the last one is used.
    for (size_t p = 0; p < panes.GetCount(); ++p)
      if (panes[p].name == name) pane = &panes[p];
    // An unknown name, or a pane named twice, rejects the layout.
    if (!pane || !seen.insert(name).second) return false;
    if (!pane_fits(fields, *pane, displays)) return false;
  }
  // Every live pane must appear, so a layout that leaves a pane out is rejected too.
  return seen.size() == panes.GetCount();
}

wxString format_tab_order(const std::vector<int>& order) {
  wxString text;
  // Writes {2,0,1} as "2,0,1", which parse_tab_order reads back.
  for (size_t i = 0; i < order.size(); ++i) text << (i ? wxS(",") : wxS("")) << order[i];
  return text;
}

std::optional<std::vector<int>> parse_tab_order(const wxString& text, int count) {
  std::optional<std::vector<long>> v = number_list(text, wxS(","));
  if (!v || static_cast<int>(v->size()) != count) return std::nullopt;
  std::vector<int> order;
  std::set<long> seen;
  for (long i : *v) {
    // Needs exactly count distinct values in [0, count). With count 3, "2,0,1" passes, while
    // "0,0,1" and "0,1,3" fail.
    if (i < 0 || i >= count || !seen.insert(i).second) return std::nullopt;
    order.push_back(static_cast<int>(i));
  }
  return order;
}
