#include "ui/grids/percent_renderer.h"

#include <wx/dc.h>
#include <wx/renderer.h>

#include "ui/views/stat_rows.h"

PercentRenderer::PercentRenderer() : wxDataViewCustomRenderer(wxS("long"), wxDATAVIEW_CELL_INERT) {}

bool PercentRenderer::SetValue(const wxVariant& value) {
  value_ = value.GetLong();
  return true;
}

bool PercentRenderer::GetValue(wxVariant& value) const {
  value = value_;
  return true;
}

wxSize PercentRenderer::GetSize() const {
  // The cell is as wide as its column (the tree grid gives each renderer its own size as the rectangle).
  wxDataViewColumn* column = GetOwner();
  return wxSize(column ? column->GetWidth() : 80, 18);
}

bool PercentRenderer::Render(wxRect cell, wxDC* dc, int state) {
  // The toolkit colours the background of its own cells only: a row's colour (the grey heading row) is
  // painted here. The rectangle is the renderer's own size; the toolkit clips the painting to the cell,
  // so growing it reaches the cell's edges and the rows' gaps without passing them.
  const wxDataViewItemAttr& attr = GetAttr();
  if (attr.HasBackgroundColour() && !(state & wxDATAVIEW_CELL_SELECTED)) {
    wxDCPenChanger pen(*dc, *wxTRANSPARENT_PEN);
    wxDCBrushChanger brush(*dc, wxBrush(attr.GetBackgroundColour()));
    dc->DrawRectangle(wxRect(cell).Inflate(8, 32));
  }
  if (value_ < 0) return true;  // not a statistics row
  wxWindow* window = GetOwner() ? GetOwner()->GetOwner() : nullptr;
  paint_percent_cell(window, *dc, cell, static_cast<int>(value_));
  return true;
}

wxRect percent_bar_rect(const wxRect& cell, int text_width) {
  wxRect inner = cell;
  inner.Deflate(2, 0);
  wxRect bar(inner.x + text_width, inner.y, inner.width - text_width, inner.height);
  bar.Deflate(2, 4);
  if (bar.width <= 10 || bar.height <= 0) return wxRect();
  return bar;
}

void paint_percent_cell(wxWindow* window, wxDC& dc, const wxRect& cell, int value, int maximum) {
  const wxString text = wxString::FromUTF8(percent_text(value, maximum));
  wxRect inner = cell;
  inner.Deflate(2, 0);
  const wxSize extent = dc.GetTextExtent(text);
  dc.DrawText(text, inner.x, inner.y + (inner.height - extent.y) / 2);
  wxRect bar = percent_bar_rect(cell, extent.x);
  if (bar.IsEmpty()) return;
  const int fill = percent_fill(bar.width, value, maximum);
  if (window) {
    wxRendererNative::Get().DrawGauge(window, dc, bar, fill, bar.width);
  } else {
    dc.SetPen(*wxGREY_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(bar);
    dc.SetBrush(wxBrush(wxColour(0x30, 0x80, 0xE0)));
    dc.DrawRectangle(wxRect(bar.x, bar.y, fill, bar.height));
  }
}
