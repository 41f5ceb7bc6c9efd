// A list window: one page of the central notebook. Its grid and refresh are added by the list windows'
// own code; the shell only needs its index and title.
#pragma once

#include <wx/panel.h>

class ListWindow : public wxPanel {
 public:
  ListWindow(wxWindow* parent, int index);
  int index() const { return index_; }
  int view_type() const;

 private:
  void OnPaint(wxPaintEvent& event);
  int index_;
};
