// A read-only drop-down for long lists (up to 65535 entries) that fills and opens at once: an owner-drawn
// combo box with a virtual list as its popup (wxChoice takes seconds to fill with thousands of items).
#pragma once

#include <wx/arrstr.h>
#include <wx/odcombo.h>

class LongChoice : public wxOwnerDrawnComboBox {
 public:
  LongChoice(wxWindow* parent, wxWindowID id, const wxArrayString& items = wxArrayString(),
             const wxSize& size = wxDefaultSize);

  // Replaces the items (no selection afterwards).
  void SetItems(const wxArrayString& items);
  // Selects a row and tells the handlers as a choice by the operator would (wxEVT_COMBOBOX).
  void SelectAndNotify(int row);
  // The text of the selected row (empty without a selection).
  wxString GetStringSelection() const;
};
