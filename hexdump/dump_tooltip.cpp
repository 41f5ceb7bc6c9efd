/*
 * Shows a multi-line text in a popup. SetText splits the text into lines and sizes the window from
 * them. ShowAt places that sized window on the screen, and OnPaint draws the stored lines. SetText
 * must therefore come before ShowAt so that the size matches the text.
 */
#include "hexdump/dump_tooltip.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

namespace {
constexpr int kPadding = 4;
}

DumpToolTip::DumpToolTip(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  Bind(wxEVT_PAINT, &DumpToolTip::OnPaint, this);
}

void DumpToolTip::SetText(const wxString& text) {
  text_ = text;
  lines_.clear();
  wxString rest = text;
  rest.Replace(wxS("\r\n"), wxS("\n"));
  // CR LF has already been made LF, so no line keeps a trailing CR. A '\0' escape character turns
  // escaping off, so backslashes stay as typed.
  lines_ = wxSplit(rest, '\n', '\0');
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  int width = 0, height = 0;
  for (const wxString& line : lines_) {
    // An empty line is measured as a space so that it still adds one line's height, the same way
    // OnPaint advances.
    wxSize extent = dc.GetTextExtent(line.empty() ? wxString(wxS(" ")) : line);
    width = std::max(width, extent.x);
    height += extent.y;
  }
  // Only the width is capped; for example, a widest line of 520 px over three 15 px lines gives a
  // client size of 408 x 53.
  width = std::min(width, kMaxWidth);
  SetClientSize(width + 2 * kPadding, height + 2 * kPadding);
}

void DumpToolTip::ShowAt(const wxPoint& screen_point) {
  wxPoint pos = screen_point;
  int d = wxDisplay::GetFromPoint(screen_point);
  if (d != wxNOT_FOUND) {
    wxRect area = wxDisplay(static_cast<unsigned>(d)).GetClientArea();
    wxSize size = GetSize();
    // Past the right edge, the popup moves left until its right side meets the work area's right
    // side, but never further left than the area.
    if (pos.x + size.x > area.GetRight()) pos.x = std::max(area.GetLeft(), area.GetRight() - size.x);
    if (pos.y + size.y > area.GetBottom()) pos.y = std::max(area.GetTop(), screen_point.y - size.y - 24);
  }
  Move(pos);
  Show();
  Raise();
  Refresh();
}

void DumpToolTip::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
  dc.Clear();
  dc.SetFont(GetFont());
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  int y = kPadding;
  for (const wxString& line : lines_) {
    dc.DrawText(line, kPadding, y);
    y += dc.GetTextExtent(line.empty() ? wxString(wxS(" ")) : line).y;
  }
}
