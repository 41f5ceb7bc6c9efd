// CDumpValueEdit: the one-line box laid over an address cell in which an address is typed (hexadecimal,
// upper case). Black on yellow while the address lies in the data, white on red otherwise. Enter accepts
// (DEN_ACCEPT), Esc cancels (DEN_CANCEL); both are notified to the parent control synchronously.
#pragma once

#include <wx/textctrl.h>

#include <cstdint>
#include <string>

#include "hexdump/dump_edit_logic.h"

// Sent to the parent: id 1, GetInt() the code (DEN_ACCEPT / DEN_CANCEL), GetExtraLong() the action,
// GetString() unused; the value is in GetClientData-free form through DumpEditNotifyValue().
wxDECLARE_EVENT(EVT_DUMP_EDIT_NOTIFY, wxCommandEvent);

class CDumpValueEdit : public wxTextCtrl {
 public:
  CDumpValueEdit(wxWindow* parent, wxWindowID id, const wxRect& rect, const wxFont& font);

  void Setup(uint32_t value, uint32_t minimum, uint32_t maximum);
  // which: 0 valid text, 1 valid background, 2 invalid text, 3 invalid background.
  void SetColor(int which, const wxColour& colour, bool repaint);
  uint32_t GetNumber();
  bool IsValueInRange();
  bool IsModified();
  bool is_valid() const { return valid_; }
  bool NotifyParent(int action);
  void set_notify(bool on) { notify_ = on; }
  const hexdump::DumpEditLogic& logic() const { return logic_; }

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnText(wxCommandEvent& event);
  void UpdateColours();

  hexdump::DumpEditLogic logic_;
  bool notify_ = true;
  bool valid_ = true;
  bool updating_ = false;
  wxColour valid_text_, valid_back_, invalid_text_, invalid_back_;
};

// The value carried by an EVT_DUMP_EDIT_NOTIFY event.
inline uint32_t DumpEditNotifyValue(const wxCommandEvent& e) { return static_cast<uint32_t>(e.GetExtraLong()); }
