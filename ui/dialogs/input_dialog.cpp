#include "ui/dialogs/input_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

InputDialog::InputDialog(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  Bind(wxEVT_BUTTON, &InputDialog::OnOk, this, wxID_OK);
}

void InputDialog::Finish(wxSizer* body) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 1, wxEXPAND | wxALL, 10);
  auto* buttons = new wxStdDialogButtonSizer;
  buttons->AddButton(new wxButton(this, wxID_OK, wxString::FromUTF8("确定")));
  buttons->AddButton(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消")));
  buttons->Realize();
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
