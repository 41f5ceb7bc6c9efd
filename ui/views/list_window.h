// A list window: one page of the central notebook. It places its view's grid at (1, 1) with the page's
// size less 2 and paints a one-pixel frame in the button-shadow colour around it.
#pragma once

#include <wx/panel.h>

#include <memory>

class ListView;

class ListWindow : public wxPanel {
 public:
  ListWindow(wxWindow* parent, int index);
  ~ListWindow() override;
  int index() const { return index_; }
  int view_type() const;
  ListView* view() const { return view_.get(); }

  // The grid placed inside the frame (set by the view).
  void SetGrid(wxWindow* grid);
  wxWindow* grid() const { return grid_; }
  // Sets the title of the window's notebook tab (UTF-8).
  void SetTitle(const std::string& title);
  // The framework's activation notice: the view sets the current view type and refreshes on a change.
  void Activated();

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void PlaceGrid();

  int index_;
  wxWindow* grid_ = nullptr;
  std::unique_ptr<ListView> view_;
};
