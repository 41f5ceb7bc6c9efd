// The hex dump's own tooltip: a borderless popup that shows a multi-line text (lines end in CR LF) at
// most 400 pixels wide.
#pragma once

#include <wx/popupwin.h>

class DumpToolTip : public wxPopupWindow {
 public:
  static constexpr int kMaxWidth = 400;

  explicit DumpToolTip(wxWindow* parent);
  void SetText(const wxString& text);
  const wxString& text() const { return text_; }
  // Shows the popup with its top-left corner at the screen point.
  void ShowAt(const wxPoint& screen_point);

 private:
  void OnPaint(wxPaintEvent& event);
  wxArrayString lines_;
  wxString text_;
};
