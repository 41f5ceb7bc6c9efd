// A text field with fixed characters and input positions (the project number "SN: __________", the MAC
// address "MAC地址 __:__:__:__:__:__"): only allowed characters enter the input positions, typing
// overwrites, deleting blanks a position and never moves the fixed characters.
#pragma once

#include <wx/string.h>
#include <wx/textctrl.h>

#include <vector>

// The editing rules, apart from the window.
class MaskModel {
 public:
  // In the template '_' marks an input position and every other character is fixed.
  MaskModel(const wxString& input_template, const wxString& valid_chars);

  // The text shown: fixed characters, typed characters, '_' in blank positions.
  wxString DisplayText() const;
  // The characters of the input positions in order; a blank position gives `blank` (or nothing when it is
  // 0).
  wxString InputText(wxUniChar blank = 0) const;
  // Fills the input positions from the start of the text (fixed characters of the template at their
  // places are passed over); characters that are not allowed leave their position blank.
  void SetText(const wxString& text);

  // Typing at a caret position: the next input position at or after it takes the character when it is
  // allowed. Returns the new caret position (unchanged when nothing was typed).
  long Type(long caret, wxUniChar c);
  // Backspace: blanks the input position before the caret; returns the new caret.
  long Backspace(long caret);
  // Delete: blanks the input positions in [from, to), or the one at/after `from` when the range is empty.
  long Delete(long from, long to);

  bool IsAllowed(wxUniChar c) const;
  int length() const { return static_cast<int>(slots_.size()); }
  int first_input() const;

 private:
  struct Slot {
    bool input;
    wxUniChar fixed;
    wxUniChar value;  // 0 when blank
  };
  std::vector<Slot> slots_;
  wxString valid_;
};

class MaskedEdit : public wxTextCtrl {
 public:
  MaskedEdit(wxWindow* parent, wxWindowID id, const wxString& input_template, const wxString& valid_chars);

  MaskModel& model() { return model_; }
  wxString GetInputText(wxUniChar blank = 0) const { return model_.InputText(blank); }
  // Replaces the whole field, e.g. "SN: 0000000001" or the ten characters alone.
  void SetMaskedText(const wxString& text);
  // What a key press does (also for tests): a character, WXK_BACK or WXK_DELETE.
  void TypeKey(int key_code, wxUniChar c);
  // Pastes text at the caret as if typed.
  void PasteText(const wxString& text);

 private:
  void OnChar(wxKeyEvent& event);
  void OnPaste(wxClipboardTextEvent& event);
  void OnCut(wxClipboardTextEvent& event);
  void Show(long caret);

  MaskModel model_;
};

// The two fields of the program.
wxString ProjectNumberTemplate();  // "SN: __________"
wxString MacAddressTemplate();     // "MAC地址 __:__:__:__:__:__"
wxString ProjectNumberChars();     // digits and ASCII letters
wxString HexChars();               // "1234567890ABCDEFabcdef"
