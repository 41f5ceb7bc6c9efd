/*
 * A wx panel of four text boxes, each holding up to three digits, that together edit a dotted IPv4
 * address. Key presses pass through OnChar, which moves focus on dots and backspace and drops
 * printable non-digits. Every text change then reaches OnText, which strips non-digits, caps the
 * value at 255 and moves on after three digits. ipv4_text_of_fields and SetAddressText read and
 * write the whole address.
 */
#include "ui/widgets/ipv4_field.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sstream>

std::string ipv4_text_of_fields(const std::array<std::string, 4>& fields) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    long value = 0;
    // Each box is read up to its first non-digit, and the running value is held at 255, so it
    // never grows past four digits. Examples: "300" gives 255, "12a4" gives 12 and a blank box
    // gives 0.
    for (char c : fields[i]) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      if (value > 255) value = 255;
    }
    if (i) text += '.';
    text += std::to_string(value);
  }
  return text;
}

IPv4AddressField::IPv4AddressField(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  const int width = GetTextExtent(wxS("0000")).x + 16;
  for (int i = 0; i < 4; ++i) {
    if (i) sizer->Add(new wxStaticText(this, wxID_ANY, wxS(".")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
    boxes_[i] = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1), wxTE_CENTRE);
    boxes_[i]->SetMaxLength(3);
    // Each handler captures its box's index, so one method serves all four boxes.
    boxes_[i]->Bind(wxEVT_CHAR, [this, i](wxKeyEvent& e) { OnChar(e, i); });
    boxes_[i]->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { OnText(i); });
    sizer->Add(boxes_[i], 0, wxALIGN_CENTER_VERTICAL);
  }
  SetSizerAndFit(sizer);
}

std::string IPv4AddressField::GetAddressText() const {
  std::array<std::string, 4> fields;
  for (int i = 0; i < 4; ++i) fields[i] = boxes_[i]->GetValue().utf8_string();
  return ipv4_text_of_fields(fields);
}

void IPv4AddressField::SetAddressText(const std::string& text) {
  std::istringstream in(text);
  std::string number;
  for (int i = 0; i < 4; ++i) {
    // Splits on dots. Missing parts leave boxes blank, and parts after the fourth are ignored.
    // ChangeValue sends no text event, so OnText neither filters nor moves focus here.
    if (!std::getline(in, number, '.')) number.clear();
    boxes_[i]->ChangeValue(wxString::FromUTF8(number.c_str()));
  }
}

void IPv4AddressField::OnChar(wxKeyEvent& event, int index) {
  const int key = event.GetKeyCode();
  // The dot is never inserted. It moves on only from a box that has text, and in the last box it
  // is simply swallowed.
  if (key == '.' || key == WXK_NUMPAD_DECIMAL) {
    if (index < 3 && !boxes_[index]->GetValue().empty()) {
      boxes_[index + 1]->SetFocus();
      boxes_[index + 1]->SelectAll();
    }
    return;
  }
  if (key == WXK_BACK && index > 0 && boxes_[index]->GetValue().empty()) {
    boxes_[index - 1]->SetFocus();
    boxes_[index - 1]->SetInsertionPointEnd();
    return;
  }
  if (key >= '0' && key <= '9') {
    event.Skip();
    return;
  }
  // A printable character other than an ASCII digit (a letter, a full-width digit, a Chinese character)
  // is dropped; control and navigation keys and shortcuts go on.
  const wxChar typed = event.GetUnicodeKey();
  if (typed != WXK_NONE && typed >= 32 && typed != WXK_DELETE && !event.ControlDown()) return;
  // Keys with no character, control characters, Delete and shortcuts are passed on so editing and
  // navigation still work.
  if (key < 32 || key == WXK_DELETE || key >= WXK_START || event.ControlDown()) event.Skip();
}

void IPv4AddressField::OnText(int index) {
  wxTextCtrl* box = boxes_[index];
  // Text that came without a key press (pasted, or committed by an input method): only its ASCII digits.
  const wxString text = box->GetValue();
  wxString digits;
  for (wxUniChar c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits != text) {
    // The filtered text is also cut to three digits.
    box->ChangeValue(digits.Left(3));
    box->SetInsertionPointEnd();
  }
  long value = 0;
  // ToLong fails on an empty box, which is then left blank.
  if (!box->GetValue().ToLong(&value)) return;
  if (value > 255) {
    box->ChangeValue(wxS("255"));
    box->SetInsertionPointEnd();
  }
  // Moving on needs focus, so a change made while the box is not focused does not pull focus to
  // the next box.
  if (box->GetValue().length() == 3 && index < 3 && box->HasFocus()) {
    boxes_[index + 1]->SetFocus();
    boxes_[index + 1]->SelectAll();
  }
}
