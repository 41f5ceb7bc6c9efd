/*
 * A one-line text box that hands its editing decisions to hexdump::DumpEditLogic and reports the
 * outcome to its parent. Setup gives the logic the value and range and fills the box. The char
 * hook maps navigation and control keys to EditKey, and the char handler filters typed characters,
 * both through the logic. The text handler upper-cases the text, rechecks the range and recolours
 * the box. Accept and Cancel verdicts end in NotifyParent, which sends EVT_DUMP_EDIT_NOTIFY
 * synchronously with the parsed number.
 */
#include "hexdump/dump_value_edit.h"

#include <wx/settings.h>

wxDEFINE_EVENT(EVT_DUMP_EDIT_NOTIFY, wxCommandEvent);

using hexdump::CharVerdict;
using hexdump::EditKey;
using hexdump::KeyVerdict;

CDumpValueEdit::CDumpValueEdit(wxWindow* parent, wxWindowID id, const wxRect& rect, const wxFont& font)
    : wxTextCtrl(parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(),
                 wxTE_CENTRE | wxTE_PROCESS_ENTER | wxBORDER_NONE),
      valid_text_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)),
      valid_back_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)),
      invalid_text_(255, 255, 255),
      invalid_back_(255, 0, 0) {
  SetFont(font);
  // The char hook sees Enter, Esc, Tab and navigation keys before the text control handles them,
  // so the logic can claim them.
  Bind(wxEVT_CHAR_HOOK, &CDumpValueEdit::OnCharHook, this);
  Bind(wxEVT_CHAR, &CDumpValueEdit::OnChar, this);
  Bind(wxEVT_TEXT, &CDumpValueEdit::OnText, this);
}

void CDumpValueEdit::Setup(uint32_t value, uint32_t minimum, uint32_t maximum) {
  std::string text = logic_.Setup(value, minimum, maximum);
  SetValue(wxString::FromUTF8(text));  // sends the text event, which sets the valid flag
  // Checked again against the new range so that the flag and colours match it, whatever the text
  // event already did.
  valid_ = IsValueInRange();
  UpdateColours();
}

void CDumpValueEdit::SetColor(int which, const wxColour& colour, bool repaint) {
  switch (which) {
    case 0: valid_text_ = colour; break;
    case 1: valid_back_ = colour; break;
    case 2: invalid_text_ = colour; break;
    case 3: invalid_back_ = colour; break;
    // Any other index is ignored. With repaint false, the colour waits for the next UpdateColours
    // call, which comes from a text change or from Setup.
    default: return;
  }
  if (repaint) UpdateColours();
}

uint32_t CDumpValueEdit::GetNumber() { return logic_.Value(GetValue().utf8_string()); }

bool CDumpValueEdit::IsValueInRange() { return logic_.InRange(GetValue().utf8_string()); }

bool CDumpValueEdit::IsModified() { return logic_.IsModified(GetValue().utf8_string()); }

bool CDumpValueEdit::NotifyParent(int action) {
  // Actions of 19 and above are refused. Action 0 cancels and any other accepted action accepts.
  // An accept is sent only while the typed value lies in range, so an out-of-range value can be
  // cancelled but not accepted.
  if (action >= 19) return false;
  if (action != 0 && !IsValueInRange()) return false;
  if (!notify_ || !GetParent()) return false;
  wxCommandEvent event(EVT_DUMP_EDIT_NOTIFY, GetId());
  event.SetEventObject(this);
  event.SetInt(action == 0 ? hexdump::DEN_CANCEL : hexdump::DEN_ACCEPT);
  // The parsed number goes in the extra long, which DumpEditNotifyValue reads back; a cancel
  // carries it too.
  event.SetExtraLong(static_cast<long>(GetNumber()));
  // Sent at once; the control defers the editor's destruction until this handler has returned.
  return GetParent()->GetEventHandler()->ProcessEvent(event);
}

void CDumpValueEdit::OnCharHook(wxKeyEvent& event) {
  EditKey key = EditKey::Other;
  char letter = 0;
  const int code = event.GetKeyCode();
  switch (code) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: key = EditKey::Enter; break;
    case WXK_ESCAPE: key = EditKey::Escape; break;
    case WXK_TAB: key = EditKey::Tab; break;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT: key = EditKey::Left; break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT: key = EditKey::Right; break;
    case WXK_UP:
    case WXK_NUMPAD_UP: key = EditKey::Up; break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: key = EditKey::Down; break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: key = EditKey::PageUp; break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: key = EditKey::PageDown; break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: key = EditKey::Home; break;
    case WXK_END:
    case WXK_NUMPAD_END: key = EditKey::End; break;
    default:
      // wx reports letter keys by their upper-case code, so only A to Z pass as Letter together
      // with that letter. Digits and every other key reach the logic as Other.
      if (code >= 'A' && code <= 'Z') {
        key = EditKey::Letter;
        letter = static_cast<char>(code);
      }
      break;
  }
  long from = 0, to = 0;
  GetSelection(&from, &to);
  const std::string text = GetValue().utf8_string();
  // The logic decides from the key, the modifiers, the selection, the caret, the length and the
  // current text.
  KeyVerdict verdict = logic_.OnKey(key, letter, event.ControlDown(), event.ShiftDown(), from, to,
                                    GetInsertionPoint(), GetLastPosition(), text);
  switch (verdict) {
    // Normal lets the control handle the key itself. Consume swallows it. Accept and Cancel
    // swallow it as well and report to the parent.
    case KeyVerdict::Normal: event.Skip(); break;
    case KeyVerdict::Consume: break;
    case KeyVerdict::Accept: NotifyParent(1); break;
    case KeyVerdict::Cancel: NotifyParent(0); break;
  }
}

void CDumpValueEdit::OnChar(wxKeyEvent& event) {
  long from = 0, to = 0;
  GetSelection(&from, &to);
  wxChar ch = event.GetUnicodeKey();
  // Keys without a character pass through untouched.
  if (ch == WXK_NONE) {
    event.Skip();
    return;
  }
  char insert = 0;
  // The logic sees the character, the current length and whether a selection is active. On Insert
  // it supplies the character to write in place of the typed one.
  switch (logic_.OnChar(static_cast<uint32_t>(ch), static_cast<size_t>(GetLastPosition()), from != to, &insert)) {
    case CharVerdict::Normal: event.Skip(); break;
    case CharVerdict::Refuse: break;
    case CharVerdict::Insert: WriteText(wxString(static_cast<wxChar>(insert))); break;
  }
}

void CDumpValueEdit::OnText(wxCommandEvent& event) {
  if (updating_) return;
  // Upper case whatever reached the box (a paste is not filtered).
  wxString text = GetValue();
  wxString upper = text.Upper();
  if (upper != text) {
    long pos = GetInsertionPoint();
    updating_ = true;
    // ChangeValue replaces the text without raising another text event. The caret is put back
    // because replacing the text moves it.
    ChangeValue(upper);
    SetInsertionPoint(pos);
    updating_ = false;
  }
  // Rechecked after every change, so the colours follow the text as it is typed.
  valid_ = IsValueInRange();
  UpdateColours();
}

void CDumpValueEdit::UpdateColours() {
  SetForegroundColour(valid_ ? valid_text_ : invalid_text_);
  SetBackgroundColour(valid_ ? valid_back_ : invalid_back_);
  Refresh();
}
