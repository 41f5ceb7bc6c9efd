// Base of the small input dialogs: buttons "确定" (the default button: Enter in a field presses it) and
// "取消" (Esc); OK ends the dialog only when the dialog accepts its input (a refusal is reported in a
// message box and the dialog stays open).
#pragma once

#include <wx/dialog.h>

class wxSizer;

class InputDialog : public wxDialog {
 public:
  InputDialog(wxWindow* parent, const wxString& caption);

  // What a click on "确定" does: ends the dialog with OK when Accept() says yes. True when it ended.
  bool PressOk();
  void PressCancel() { EndModal(wxID_CANCEL); }

 protected:
  // Checks the input and keeps the result; false after reporting the refusal.
  virtual bool Accept() = 0;
  // Lays the body out above the two buttons.
  void Finish(wxSizer* body);

 private:
  void OnOk(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
};

// Whether Enter with the focus on this window presses the dialog's default button (not on a button,
// an open drop-down list or a multi-line edit).
bool enter_presses_default_button(const wxWindow* focus);
