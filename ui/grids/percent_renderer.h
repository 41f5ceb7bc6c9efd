// The percentage cell: "%d%%" at the left, then a bar filled in proportion, drawn only when the room
// left for it is wider than 10 pixels.
#pragma once

#include <wx/dataview.h>

class PercentRenderer : public wxDataViewCustomRenderer {
 public:
  PercentRenderer();
  bool SetValue(const wxVariant& value) override;
  bool GetValue(wxVariant& value) const override;
  bool Render(wxRect cell, wxDC* dc, int state) override;
  wxSize GetSize() const override;

 private:
  long value_ = -1;
};

// Paints a percentage cell into the rectangle (shared with the virtual grid and tests).
void paint_percent_cell(wxWindow* window, wxDC& dc, const wxRect& cell, int value, int maximum = 100);
// The bar's rectangle for a cell whose text is text_width pixels wide; empty when no bar is drawn.
wxRect percent_bar_rect(const wxRect& cell, int text_width);
