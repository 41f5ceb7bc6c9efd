/*
 * Builds the shared frame of a property-sheet page: a painted caption band on top and a vertical
 * sizer with an 8-pixel border beneath it for the page's own controls. The constructor only lays
 * out these two parts. EnsureFilled later runs the subclass's FillPage once and lays the page out
 * again.
 */
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "ui/dialogs/sheet_pages.h"

namespace {

// The header band of a page: 30 pixels, the page's header text on the style's background with a frame and
// a shadow along the right and bottom edges.
class CaptionBand : public wxWindow {
 public:
  CaptionBand(wxWindow* parent, const wxString& text) : wxWindow(parent, wxID_ANY), text_(text) {
    // The paint handler clears and draws the whole band itself through a buffered DC, so the
    // background needs no separate erase.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(-1, 30));
    Bind(wxEVT_PAINT, &CaptionBand::OnPaint, this);
    // The band's rectangles come from the client size, so any resize repaints all of it; Skip lets
    // the default size handling run too.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      Refresh();
      e.Skip();
    });
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    wxRect band = GetClientRect();
    // The band leaves 2 pixels above and below and 2 at the right for the shadow. For example, a
    // 400x30 client gives a band at y 2 of 398x26, a shadow at (x+2, 4) of 398x26 and a frame at
    // (x, 2) of 396x24, so the shadow shows along the right and bottom.
    band.y += 2;
    band.height -= 4;
    band.width -= 2;
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(shadow));
    dc.DrawRectangle(band.x + 2, band.y + 2, band.width, band.height);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW)));
    dc.DrawRectangle(band.x, band.y, band.width - 2, band.height - 2);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxFont font = GetFont();
    font.MakeBold();
    dc.SetFont(font);
    // The text starts 10 pixels inside the frame and stops 22 short of the band's width, which
    // keeps it clear of the frame's right edge and the shadow.
    wxRect text_rect(band.x + 10, band.y, band.width - 22, band.height - 2);
    dc.DrawLabel(text_, text_rect, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  }

  wxString text_;
};

}  // namespace

SheetPage::SheetPage(wxWindow* parent, const char* header_text) : wxPanel(parent, wxID_ANY) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new CaptionBand(this, wxString::FromUTF8(header_text)), 0, wxEXPAND);
  body_ = new wxBoxSizer(wxVERTICAL);
  top->Add(body_, 1, wxEXPAND | wxALL, 8);
  SetSizer(top);
}

void SheetPage::EnsureFilled() {
  if (filled_) return;
  // The flag is set before FillPage runs, so a nested call made during filling returns at once.
  filled_ = true;
  FillPage();
  // The controls that FillPage added to the body need a new layout to get their sizes.
  Layout();
}
