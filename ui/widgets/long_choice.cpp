/*
 * A read-only owner-drawn combo box whose items are replaced in bulk, and whose selection can be
 * set with the same wxEVT_COMBOBOX a user's choice sends.
 */
#include "ui/widgets/long_choice.h"

LongChoice::LongChoice(wxWindow* parent, wxWindowID id, const wxArrayString& items, const wxSize& size)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, wxDefaultPosition, size, items, wxCB_READONLY) {}

void LongChoice::SetItems(const wxArrayString& items) {
  Clear();
  Append(items);
}

void LongChoice::SelectAndNotify(int row) {
  // SetSelection alone sends no event, so one is built with the row and its text and processed
  // here.
  SetSelection(row);
  wxCommandEvent event(wxEVT_COMBOBOX, GetId());
  event.SetEventObject(this);
  event.SetInt(row);
  event.SetString(GetString(row));
  ProcessWindowEvent(event);
}

wxString LongChoice::GetStringSelection() const {
  const int row = GetSelection();
  return row == wxNOT_FOUND ? wxString() : GetString(row);
}
