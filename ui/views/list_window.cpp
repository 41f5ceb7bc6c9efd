/*
 * A notebook page that names itself after its entry in kListWindows, makes its view, and tells
 * that view it is activated whenever the notebook selects this page. The view hands over its grid
 * through SetGrid; each resize places the grid one pixel inside the page and repaints the frame
 * that OnPaint draws around it.
 */
#include "ui/views/list_window.h"

#include <wx/aui/auibook.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include "ui/list_windows.h"
#include "ui/views/list_views.h"

ListWindow::ListWindow(wxWindow* parent, int index) : wxPanel(parent, wxID_ANY), index_(index) {
  SetName(wxString::FromUTF8(kListWindows[index].view_class));
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  Bind(wxEVT_PAINT, &ListWindow::OnPaint, this);
  Bind(wxEVT_SIZE, &ListWindow::OnSize, this);
  view_ = make_list_view(this, index);
  if (auto* book = dynamic_cast<wxAuiNotebook*>(parent)) {
    // The handler is bound on the notebook, so every page's window sees every page change and only
    // the one now selected calls Activated; Skip lets the other pages' handlers run too.
    book->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this, book](wxAuiNotebookEvent& event) {
      event.Skip();
      int sel = book->GetSelection();
      if (sel != wxNOT_FOUND && book->GetPage(sel) == this) Activated();
    });
  }
}

ListWindow::~ListWindow() = default;

int ListWindow::view_type() const { return kListWindows[index_].view_type; }

void ListWindow::SetGrid(wxWindow* grid) {
  grid_ = grid;
  PlaceGrid();
}

void ListWindow::SetTitle(const std::string& title) {
  if (auto* book = dynamic_cast<wxAuiNotebook*>(GetParent())) {
    int page = book->GetPageIndex(this);
    if (page != wxNOT_FOUND) book->SetPageText(page, wxString::FromUTF8(title));
  }
}

void ListWindow::Activated() {
  if (view_) view_->OnActivateView();
}

void ListWindow::PlaceGrid() {
  if (!grid_) return;
  wxSize size = GetClientSize();
  // The grid sits one pixel in from each side; the clamp gives a zero size, never a negative one,
  // for a page under 2 pixels.
  grid_->SetSize(1, 1, std::max(size.x - 2, 0), std::max(size.y - 2, 0));
}

void ListWindow::OnSize(wxSizeEvent& event) {
  event.Skip();
  PlaceGrid();
  // Repaints the frame, whose rectangle follows the grid just placed.
  Refresh();
}

void ListWindow::OnPaint(wxPaintEvent&) {
  // The one-pixel frame around the grid, in the button-shadow colour.
  wxPaintDC dc(this);
  // Inflate(1) gives the rectangle one pixel outside the grid placed at (1, 1); with no grid yet
  // the frame outlines the whole page.
  wxRect frame = grid_ ? grid_->GetRect().Inflate(1) : wxRect(GetClientSize());
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(frame);
}
