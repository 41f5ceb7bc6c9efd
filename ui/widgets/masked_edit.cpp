/*
 * A text control that edits through a template in which each '_' is an input slot and every other
 * character is fixed. MaskModel keeps the slots and does typing, backspace and deletion on them,
 * each returning the new caret. MaskedEdit sends keys, pastes and cuts to the model, then redraws
 * the whole display text with Show, so the control's text is set only from the model.
 */
#include "ui/widgets/masked_edit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

wxString ProjectNumberTemplate() { return wxS("SN: __________"); }
wxString MacAddressTemplate() { return wxString::FromUTF8("MAC地址 __:__:__:__:__:__"); }
wxString ProjectNumberChars() {
  return wxS("1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}
wxString HexChars() { return wxS("1234567890ABCDEFabcdef"); }

MaskModel::MaskModel(const wxString& input_template, const wxString& valid_chars) : valid_(valid_chars) {
  // Input slots start empty (value 0) and show '_'. Fixed slots keep their template character.
  for (wxUniChar c : input_template) slots_.push_back(Slot{c == '_', c == '_' ? wxUniChar(' ') : c, 0});
}

bool MaskModel::IsAllowed(wxUniChar c) const { return c != 0 && valid_.Find(c) != wxNOT_FOUND; }

int MaskModel::first_input() const {
  for (int i = 0; i < length(); ++i)
    if (slots_[i].input) return i;
  return length();
}

wxString MaskModel::DisplayText() const {
  wxString text;
  for (const Slot& s : slots_) text += s.input ? (s.value != 0 ? s.value : wxUniChar('_')) : s.fixed;
  return text;
}

wxString MaskModel::InputText(wxUniChar blank) const {
  wxString text;
  for (const Slot& s : slots_) {
    if (!s.input) continue;
    // With blank 0, empty slots are left out, so the text can be shorter than the number of input
    // slots.
    if (s.value != 0) {
      text += s.value;
    } else if (blank != 0) {
      text += blank;
    }
  }
  return text;
}

void MaskModel::SetText(const wxString& text) {
  for (Slot& s : slots_) s.value = 0;
  // A text that starts with the fixed prefix is taken as the whole field, else as the input characters.
  wxString prefix;
  for (const Slot& s : slots_) {
    if (s.input) break;
    prefix += s.fixed;
  }
  wxString rest = text;
  // Example: with template "SN: __________", the text "SN: AB12" drops the prefix and fills the
  // first four slots with A, B, 1 and 2.
  if (!prefix.empty() && text.StartsWith(prefix)) rest = text.Mid(prefix.length());
  std::size_t next = 0;
  for (Slot& s : slots_) {
    if (!s.input) continue;
    // Fixed characters of the template typed in the text are passed over.
    while (next < rest.length() && !IsAllowed(rest[next]) && rest[next] != '_') {
      bool separator = false;
      for (const Slot& f : slots_)
        if (!f.input && f.fixed == rest[next]) separator = true;
      if (!separator) break;
      ++next;
    }
    if (next >= rest.length()) break;
    // A '_' or another disallowed character leaves the slot empty but still uses it up.
    s.value = IsAllowed(rest[next]) ? rest[next] : wxUniChar(0);
    ++next;
  }
}

long MaskModel::Type(long caret, wxUniChar c) {
  if (!IsAllowed(c)) return caret;
  // A caret on a fixed character types into the next input slot. The returned caret also skips the
  // fixed characters after it. When no input slot is left, the caret stays and the character is
  // lost.
  for (long i = caret < 0 ? 0 : caret; i < length(); ++i) {
    if (!slots_[i].input) continue;
    slots_[i].value = c;
    long next = i + 1;
    while (next < length() && !slots_[next].input) ++next;
    return next;
  }
  return caret;
}

long MaskModel::Backspace(long caret) {
  // Clears the nearest input slot before the caret. If there is none, the caret is unchanged.
  for (long i = (caret > length() ? length() : caret) - 1; i >= 0; --i) {
    if (!slots_[i].input) continue;
    slots_[i].value = 0;
    return i;
  }
  return caret;
}

long MaskModel::Delete(long from, long to) {
  if (from < 0) from = 0;
  if (to > length()) to = length();
  // A selection clears every input slot inside it. With no selection, the first input slot at or
  // after from is cleared.
  if (to > from) {
    for (long i = from; i < to; ++i)
      if (slots_[i].input) slots_[i].value = 0;
    return from;
  }
  for (long i = from; i < length(); ++i) {
    if (!slots_[i].input) continue;
    slots_[i].value = 0;
    return i;
  }
  return from;
}

MaskedEdit::MaskedEdit(wxWindow* parent, wxWindowID id, const wxString& input_template, const wxString& valid_chars)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0), model_(input_template, valid_chars) {
  ChangeValue(model_.DisplayText());
  Bind(wxEVT_CHAR, &MaskedEdit::OnChar, this);
  Bind(wxEVT_TEXT_PASTE, &MaskedEdit::OnPaste, this);
  Bind(wxEVT_TEXT_CUT, &MaskedEdit::OnCut, this);
}

void MaskedEdit::SetMaskedText(const wxString& text) {
  model_.SetText(text);
  Show(model_.first_input());
}

void MaskedEdit::Show(long caret) {
  ChangeValue(model_.DisplayText());
  SetInsertionPoint(caret);
}

void MaskedEdit::TypeKey(int key_code, wxUniChar c) {
  long from = 0, to = 0;
  GetSelection(&from, &to);
  if (key_code == WXK_BACK) {
    Show(to > from ? model_.Delete(from, to) : model_.Backspace(from));
  } else if (key_code == WXK_DELETE) {
    Show(model_.Delete(from, to));
  } else if (model_.IsAllowed(c)) {
    // A typed character replaces the selection and goes in at its start.
    if (to > from) model_.Delete(from, to);
    Show(model_.Type(from, c));
  }
}

void MaskedEdit::PasteText(const wxString& text) {
  long from = 0, to = 0;
  GetSelection(&from, &to);
  if (to > from) model_.Delete(from, to);
  long caret = from;
  // Each pasted character goes through Type, so disallowed ones are dropped without moving the
  // caret.
  for (wxUniChar c : text) caret = model_.Type(caret, c);
  Show(caret);
}

void MaskedEdit::OnChar(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const wxUniChar c = event.GetUnicodeKey();
  if (key == WXK_BACK || key == WXK_DELETE) {
    TypeKey(key, 0);
    return;
  }
  if (c == WXK_NONE || c < 32 || event.ControlDown() || event.AltDown()) {
    event.Skip();  // moves, selections, Tab, clipboard shortcuts
    return;
  }
  TypeKey(key, c);  // a character that is not allowed is dropped
}

void MaskedEdit::OnPaste(wxClipboardTextEvent&) {
  wxString text;
  // If the clipboard cannot be opened or holds no text, the paste only deletes the selection.
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText();
    wxTheClipboard->Close();
  }
  PasteText(text);
}

void MaskedEdit::OnCut(wxClipboardTextEvent&) {
  // Copy puts the selection on the clipboard before the model clears it. The event is not skipped,
  // so the control's own cut does not run.
  Copy();
  TypeKey(WXK_DELETE, 0);
}
