// The search dialog: one line of text, refused when empty. The caller sets the caption before showing it
// and reads the text after OK.
#pragma once

#include <functional>

#include <wx/dialog.h>
#include <wx/string.h>

class wxTextCtrl;

class CSearchDlg : public wxDialog {
 public:
  static constexpr int kEditId = 1062;

  explicit CSearchDlg(wxWindow* parent = nullptr);

  // Shows the dialog with m_strTitle as its caption; wxID_OK when a text was accepted.
  int ShowModal() override;
  // Button 1 or Enter: an empty text is refused with a message and the dialog stays open.
  void OnOK();
  void OnCancel();

  wxTextCtrl* edit() const { return edit_; }

  wxString m_strTitle;
  wxString m_strText;

  // Tests: called with the initialised dialog in place of the modal loop; returns the dialog's result.
  static std::function<int(CSearchDlg&)> test_show;

 private:
  wxTextCtrl* edit_;
};

// Shows the search dialog with the caption; true and the text (UTF-8, exactly as typed) after OK.
bool ask_search_text(wxWindow* parent, const wxString& caption, std::string* text);
