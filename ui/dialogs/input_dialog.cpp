#include "ui/dialogs/input_dialog.h"

#include <wx/button.h>
#include <wx/combo.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

InputDialog::InputDialog(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  Bind(wxEVT_BUTTON, &InputDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_CHAR_HOOK, &InputDialog::OnCharHook, this);
}

void InputDialog::Finish(wxSizer* body) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 1, wxEXPAND | wxALL, 10);
  auto* buttons = new wxStdDialogButtonSizer;
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"));
  buttons->AddButton(ok);
  buttons->AddButton(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消")));
  buttons->Realize();
  ok->SetDefault();
  top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(top);
  CentreOnParent();
}

bool InputDialog::PressOk() {
  if (!Accept()) return false;
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    SetReturnCode(wxID_OK);
    Hide();
  }
  return true;
}

void InputDialog::OnOk(wxCommandEvent&) { PressOk(); }

bool enter_presses_default_button(const wxWindow* focus) {
  if (!focus) return true;
  // A focused button takes Enter itself (Cancel stays Cancel); an open drop-down list takes it to choose
  // its entry; a multi-line edit takes it as a line break.
  if (dynamic_cast<const wxButton*>(focus)) return false;
  for (const wxWindow* w = focus; w; w = w->GetParent()) {
    if (auto* combo = dynamic_cast<const wxComboCtrl*>(w)) return !combo->IsPopupShown();
    if (w->IsTopLevel()) break;
  }
  if (auto* text = dynamic_cast<const wxTextCtrl*>(focus)) return !text->IsMultiLine();
  return true;
}

void InputDialog::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() &&
      enter_presses_default_button(wxWindow::FindFocus())) {
    // Enter accepts the input as "确定" does, from whichever field has the focus.
    PressOk();
    return;
  }
  event.Skip();
}
