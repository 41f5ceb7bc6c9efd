// An IPv4 address field: four number boxes of 0..255 with dots between them. The boxes take ASCII digits
// only, however the text comes (typed, pasted or from an input method). Typing a dot or a third digit
// moves on to the next box; a value over 255 becomes 255; boxes left blank count as 0.
#pragma once

#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <string>

class wxTextCtrl;

// The dotted text of four box texts (blank or non-numeric boxes count as 0, values over 255 as 255).
std::string ipv4_text_of_fields(const std::array<std::string, 4>& fields);

class IPv4AddressField : public wxPanel {
 public:
  IPv4AddressField(wxWindow* parent, wxWindowID id);

  // "a.b.c.d".
  std::string GetAddressText() const;
  // Fills the boxes from a dotted text (missing parts blank).
  void SetAddressText(const std::string& text);
  wxTextCtrl* box(int i) const { return boxes_[i]; }

 private:
  void OnChar(wxKeyEvent& event, int index);
  void OnText(int index);

  std::array<wxTextCtrl*, 4> boxes_{};
};
