/*
 * Implements the three input dialogs of the network page on top of InputDialog. Each constructor
 * builds its controls and passes them to Finish; each Accept override checks the input with the
 * group_rules helpers, reports a refusal in a message box and keeps the dialog open, or stores the
 * result. The caller reads that result through the accessors once ShowModal returns wxID_OK. The
 * name dialog trims its edit to the project file's field while text arrives, and the IP dialog
 * keeps its three mask lists on one shared row.
 */
#include "ui/dialogs/group_dialogs.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "engine/base/text_codec.h"

#include "ui/dialogs/group_rules.h"
#include "ui/message_box.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

namespace {

wxString U(const char* text) { return wxString::FromUTF8(text); }
wxString U(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The single %s of the format takes the value; snprintf cuts the result at 511 bytes plus the
// terminator.
std::string formatted(const char* format, const std::string& value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value.c_str());
  return text;
}

}  // namespace

CGroupNameDlg::CGroupNameDlg(wxWindow* parent, bool mac, const PtrList* siblings)
    : InputDialog(parent, U(mac ? "输入MAC分组名称" : "输入IP分组名称")), mac_(mac), siblings_(siblings) {
  edit_ = new wxTextCtrl(this, mac ? 1063 : 1066, wxEmptyString, wxDefaultPosition, wxSize(260, -1));
  // SetMaxLength counts characters, not bytes, so it cannot enforce the GBK byte limit; the text
  // handler bound below does that.
  edit_->SetMaxLength(127);
  // The project file holds 127 bytes of the name in GBK (63 Chinese characters): the field never holds more.
  edit_->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    KeepWithinFileField();
    // Skip lets any other handler of the text event still run.
    event.Skip();
  });
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(edit_, 0, wxEXPAND);
  Finish(body);
  edit_->SetFocus();
}

// Runs on every text change: when the GBK form of the text is too long, the text is cut back to
// the longest prefix that fits, and the caret is kept where it was as far as the shorter text
// allows.
void CGroupNameDlg::KeepWithinFileField() {
  const std::string typed = edit_->GetValue().utf8_string();
  // Per the header's figure, 64 Chinese characters are 128 GBK bytes, so the 64th is dropped and
  // 63 remain.
  const std::string_view kept = gbk_fitting_cut(typed, kGroupNameFileSize - 1);
  if (kept.size() == typed.size()) return;
  const long at = edit_->GetInsertionPoint();
  // ChangeValue does not send another text event, so this handler does not run again on its own
  // change.
  edit_->ChangeValue(wxString::FromUTF8(kept.data(), kept.size()));
  edit_->SetInsertionPoint(std::min(at, edit_->GetLastPosition()));
}

// The name is cleaned again here because the edit may still hold control characters and leading or
// trailing blanks. The cleaned text, not the typed one, is checked and stored.
bool CGroupNameDlg::Accept() {
  const std::string cleaned = clean_group_name(edit_->GetValue().utf8_string());
  // Only the direct entries of the target list are searched, with ASCII case ignored, so the same
  // name may exist under other groups.
  switch (check_group_name(cleaned, siblings_)) {
    case NameCheck::kEmpty:
      message_box(U("分组名称不能为空"), MessageCaption::kError, wxOK | wxICON_ERROR, this);
      return false;
    case NameCheck::kExists:
      message_box(U(formatted(mac_ ? "MAC地址分组[%s]已经存在" : "IP地址分组[%s]已经存在", cleaned)),
                  MessageCaption::kError, wxOK | wxICON_ERROR, this);
      return false;
    case NameCheck::kOk:
      break;
  }
  name_ = cleaned;
  return true;
}

CInputMACDlg::CInputMACDlg(wxWindow* parent, const PtrList* mac_roots)
    : InputDialog(parent, U("输入MAC地址")), roots_(mac_roots) {
  field_ = new MaskedEdit(this, 1062, MacAddressTemplate(), HexChars());
  // Starts with all twelve digit positions set to zero.
  field_->SetMaskedText(wxS("000000000000"));
  field_->SetMinSize(wxSize(260, -1));
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(field_, 0, wxEXPAND);
  Finish(body);
}

bool CInputMACDlg::Accept() {
  std::string text;
  // The digits of the input positions must be exactly twelve hexadecimal characters; they come
  // back joined in pairs by ':'.
  if (!mac_text_from_digits(field_->GetInputText().utf8_string(), &text)) {
    message_box(U("输入的MAC地址不正确"), MessageCaption::kHint, wxOK | wxICON_INFORMATION, this);
    return false;
  }
  // Searches the whole MAC tree at every depth, so an address may appear only once in the project.
  // Because ASCII case is ignored, "aa:…" and "AA:…" count as the same address.
  if (name_in_tree(roots_, text.c_str())) {
    message_box(U(formatted("MAC地址[%s]已经存在!", text)), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return false;
  }
  text_ = text;
  return true;
}

CInputIPDlg::CInputIPDlg(wxWindow* parent, const PtrList* ip_roots, bool duplicate_test)
    : InputDialog(parent, U("输入IP地址")), roots_(ip_roots), duplicate_test_(duplicate_test) {
  field_ = new IPv4AddressField(this, 1064);
  field_->SetAddressText("0.0.0.0");
  wxArrayString masks, prefixes, hosts;
  for (int i = 0; i < 32; ++i) {
    const int length = i + 1;
    // Length 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    masks.Add(wxString::Format(wxS("%u.%u.%u.%u"), mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF));
    prefixes.Add(wxString::Format(wxS("/%d"), length));
    // The count covers every address in the block, including the first and the last; 1ULL keeps 1
    // << 31 (length 1) from overflowing an int.
    hosts.Add(wxString::Format(wxS("%llu"), 1ULL << (32 - length)));
  }
  lists_[0] = new LongChoice(this, 1065, masks, wxSize(150, -1));
  lists_[1] = new LongChoice(this, 1047, prefixes, wxSize(70, -1));
  lists_[2] = new LongChoice(this, 1066, hosts, wxSize(150, -1));
  for (int i = 0; i < 3; ++i) {
    // Row 23 is /24, the same default that prefix_index_ holds.
    lists_[i]->SetSelection(23);
    lists_[i]->Bind(wxEVT_COMBOBOX, [this, i](wxCommandEvent&) { OnRowChosen(i); });
  }
  auto* grid = new wxFlexGridSizer(3, 5, 8);
  grid->Add(new wxStaticText(this, wxID_ANY, U("IP地址:")), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(field_);
  grid->AddSpacer(0);
  grid->Add(new wxStaticText(this, wxID_ANY, U("子网掩码:")), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(lists_[0]);
  grid->Add(lists_[1]);
  grid->Add(new wxStaticText(this, wxID_ANY, U("主机数量:")), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(lists_[2]);
  Finish(grid);
}

void CInputIPDlg::OnRowChosen(int list) {
  const int row = lists_[list]->GetSelection();
  if (row < 0) return;
  // Selecting a row in one list moves the other two lists to the same row, so the three always
  // describe one prefix length.
  for (int i = 0; i < 3; ++i)
    if (i != list) lists_[i]->SetSelection(row);
}

bool CInputIPDlg::Accept() {
  const std::string text = field_->GetAddressText();
  // Skipped when the dialog is built without the duplicate test.
  if (duplicate_test_ && name_in_tree(roots_, text.c_str())) {
    message_box(U(formatted("IP地址[%s]已经存在!", text)), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return false;
  }
  const int row = lists_[0]->GetSelection();
  address_ = text;
  // The stored index is the prefix length minus one; with no row selected it falls back to 23
  // (/24).
  prefix_index_ = static_cast<uint8_t>(row < 0 ? 23 : row);
  return true;
}
