#include "ui/views/list_window.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "ui/list_windows.h"

ListWindow::ListWindow(wxWindow* parent, int index) : wxPanel(parent, wxID_ANY), index_(index) {
  SetName(wxString::FromUTF8(kListWindows[index].view_class));
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  Bind(wxEVT_PAINT, &ListWindow::OnPaint, this);
}

int ListWindow::view_type() const { return kListWindows[index_].view_type; }

void ListWindow::OnPaint(wxPaintEvent&) {
  // The one-pixel frame around the (later) grid, in the button-shadow colour.
  wxPaintDC dc(this);
  wxSize size = GetClientSize();
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, size.x, size.y);
}
