/*
 * Asks for a search text in a small fixed dialog. OK, or Enter in the edit field, refuses an empty
 * text with an error message and keeps the dialog open; otherwise it stores the text in m_strText
 * and ends with OK. Cancel and the close box end with cancel. ShowModal takes its caption from
 * m_strTitle and hands control to test_show when that is set. ask_search_text wraps all this and
 * returns the text in UTF-8.
 */
#include "ui/dialogs/search_dialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/message_box.h"

// Empty by default, so ShowModal runs the real modal loop.
std::function<int(CSearchDlg&)> CSearchDlg::test_show;

CSearchDlg::CSearchDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("搜索"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // Laid out in dialog units (154 x 50), so that it grows with the dialog font.
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  new wxStaticText(this, wxID_ANY, wxString::FromUTF8("搜索内容："), at(6, 11), size(41, 8));
  edit_ = new wxTextCtrl(this, kEditId, wxEmptyString, at(50, 8), size(101, 14), wxTE_PROCESS_ENTER);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"), at(23, 30), size(50, 14));
  new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消"), at(82, 30), size(50, 14));
  // OK is the default button; Enter in the edit field is also bound to OnOK directly.
  ok->SetDefault();
  SetClientSize(size(154, 50));
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  edit_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnOK(); });
  // The close event is not passed on; OnCancel ends the dialog instead.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
}

int CSearchDlg::ShowModal() {
  SetTitle(m_strTitle);  // an empty title gives an empty caption
  edit_->SetFocus();
  // When test_show is set, it replaces the modal loop and its return value is returned.
  if (test_show) return test_show(*this);
  return wxDialog::ShowModal();
}

void CSearchDlg::OnOK() {
  wxString text = edit_->GetValue();
  if (text.empty()) {
    message_box_utf8("搜索内容不能为空", MessageCaption::kError, wxOK, this);  // an OK button, no icon
    return;
  }
  m_strText = text;
  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

void CSearchDlg::OnCancel() {
  if (IsModal())
    EndModal(wxID_CANCEL);
  else
    SetReturnCode(wxID_CANCEL);
}

bool ask_search_text(wxWindow* parent, const wxString& caption, std::string* text) {
  CSearchDlg dialog(parent);
  dialog.m_strTitle = caption;
  // On anything but OK, the caller's text is left untouched.
  if (dialog.ShowModal() != wxID_OK) return false;
  *text = std::string(dialog.m_strText.utf8_str());
  return true;
}
