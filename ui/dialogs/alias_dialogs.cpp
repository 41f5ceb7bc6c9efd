/*
 * Provides alias managers for IP addresses, MAC addresses and ports, and the small entry dialogs
 * that add one alias each. A manager reads its alias file into a two-column list, adds rows
 * through an entry dialog and deletes selected rows after a question. It writes the list back only
 * when its save button is pressed. Each entry dialog supplies its own key field and KeyText, and
 * TryAccept passes that text with the alias to check_alias_entry, which validates and normalizes
 * both. Only an accepted line leaves the dialog.
 */
#include "ui/dialogs/alias_dialogs.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cctype>
#include <cstdio>

#include "engine/config/text_helpers.h"
#include "engine/config/engine_paths.h"
#include "engine/base/text_codec.h"
#include "ui/dialogs/input_dialog.h"
#include "ui/message_box.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"
#include "ui/widgets/masked_edit.h"

namespace {

wxString U(const char* s) { return wxString::FromUTF8(s); }
std::string utf8(const wxString& s) { return std::string(s.utf8_str()); }

struct KindTexts {
  const char* file;
  const char* caption;
  const char* add;
  const char* remove;
  const char* save;
  const char* column0;
  const char* column1;
  const char* duplicate;
  const char* entry_caption;
  const char* key_label;
};

const KindTexts& texts(AliasKind kind) {
  // The rows are in the order IP, MAC, port and are picked by the kind's integer value, so each
  // kind's value must index its own row.
  static const KindTexts kTexts[3] = {
      {"ipname.cfg", "IP别名管理", "增加IP别名", "删除IP别名", "保存IP别名列表", "IP地址", "IP别名", "IP地址重复",
       "输入IP地址、别名", "IP地址:"},
      {"macname.cfg", "MAC地址别名管理", "增加MAC别名", "删除MAC别名", "保存MAC别名列表", "MAC地址", "MAC别名",
       "MAC地址重复", "输入MAC地址别名", "MAC地址:"},
      {"portname.cfg", "端口别名管理", "增加端口别名", "删除端口别名", "保存端口别名列表", "端口号", "端口别名", "端口重复",
       "输入端口别名", "端口:"},
  };
  return kTexts[static_cast<int>(kind)];
}

// Compares byte by byte, ignoring case for ASCII letters only, while other bytes must match
// exactly; this makes "AA:BB:..." and "aa:bb:..." the same MAC key.
bool ascii_iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Returns a result that carries only the message, with accepted left false and the line left
// empty.
AliasEntryResult refuse(const char* message) {
  AliasEntryResult r;
  r.message = message;
  return r;
}

}  // namespace

// Reading uses settings_read_path and saving uses settings_write_path with the same file name, so
// the two paths may differ.
std::filesystem::path alias_file_path(AliasKind kind) { return settings_read_path(texts(kind).file); }

std::filesystem::path alias_save_path(AliasKind kind) { return settings_write_path(texts(kind).file); }

// Control characters go first and the cut with gbk_length_cut to kAliasLineMax comes after, so the
// limit applies to the cleaned text.
std::string clean_alias_text(const std::string& typed) {
  const std::string cleaned = remove_control_chars(typed);
  return std::string(gbk_length_cut(cleaned, kAliasLineMax));
}

// The key is checked and normalized for its kind before the alias is looked at, so a bad key is
// reported even when the alias is empty too.
AliasEntryResult check_alias_entry(AliasKind kind, const std::string& key, const std::string& alias) {
  AliasEntryResult r;
  switch (kind) {
    case AliasKind::kMac: {
      // Twelve digits, one in every position, the separators at their places.
      bool ok = key.size() == 17;
      // Example: "aa:BB:0c:00:11:22" is 17 long with ':' at positions 2, 5, 8, 11 and 14, gives
      // the digits "aaBB0c001122" and is rebuilt to the same text; "aa-BB-..." fails at position
      // 2.
      std::string digits;
      for (size_t i = 0; ok && i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (i % 3 == 2) {
          ok = c == ':';
        } else if (std::isxdigit(c)) {
          digits += static_cast<char>(c);  // as typed: the analysis compares MAC addresses without case
        } else {
          ok = false;
        }
      }
      // When ok still holds, 17 positions less five separators have left exactly twelve digits.
      if (!ok || digits.size() != 12) return refuse("输入的MAC地址不正确");
      for (int i = 0; i < 6; ++i) {
        if (i) r.line.key += ':';
        r.line.key += digits.substr(static_cast<size_t>(i) * 2, 2);
      }
      break;
    }
    case AliasKind::kIp:
      if (!is_ipv4_text(key.c_str())) return refuse("输入的IP地址不正确");
      r.line.key = key;
      break;
    case AliasKind::kPort: {
      int port = 0;
      // At most five decimal digits keep stoi within int. Leading zeros are allowed and dropped,
      // so "00080" is stored as "80", while 0 and 65536 to 99999 are refused.
      bool ok = !key.empty() && key.size() <= 5;
      for (char c : key) ok = ok && c >= '0' && c <= '9';
      if (ok) port = std::stoi(key);
      if (!ok || port < 1 || port > 65535) return refuse("输入的端口不正确");
      r.line.key = std::to_string(port);
      break;
    }
  }
  // The alias is cleaned before the empty test, so an alias made only of control characters counts
  // as empty.
  r.line.alias = clean_alias_text(alias);
  if (r.line.alias.empty()) return refuse("请输入别名");
  // The line must come back whole when the file is read again.
  if (!alias_line_fits(r.line.key, r.line.alias)) return refuse("别名太长");
  r.accepted = true;
  return r;
}

// ---- manager dialogs ----

CAliasManagerDlg::CAliasManagerDlg(wxWindow* parent, AliasKind kind, std::filesystem::path file)
    : wxDialog(parent, wxID_ANY, U(texts(kind).caption), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      kind_(kind),
      file_(file.empty() ? alias_file_path(kind) : file),
      save_to_settings_(file.empty()),
      entry_(show_alias_entry_dialog) {
  const KindTexts& t = texts(kind);
  // Sizes are in dialog units, so the list and the buttons scale with the dialog font.
  list_ = new wxListCtrl(this, alias_ids::kList, wxDefaultPosition, ConvertDialogToPixels(wxSize(240, 152)),
                         wxLC_REPORT | wxBORDER_SUNKEN);
  list_->AppendColumn(U(t.column0), wxLIST_FORMAT_LEFT, 150);
  list_->AppendColumn(U(t.column1), wxLIST_FORMAT_LEFT, 200);

  const wxSize button_size = ConvertDialogToPixels(wxSize(72, 14));
  auto* add = new wxButton(this, alias_ids::kAdd, U(t.add), wxDefaultPosition, button_size);
  auto* remove = new wxButton(this, alias_ids::kDelete, U(t.remove), wxDefaultPosition, button_size);
  auto* save = new wxButton(this, alias_ids::kSave, U(t.save), wxDefaultPosition, button_size);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(add, 0, wxBOTTOM, ConvertDialogToPixels(wxSize(0, 10)).y);
  buttons->Add(remove, 0);
  buttons->AddStretchSpacer(1);
  buttons->Add(save, 0);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(list_, 1, wxEXPAND | wxALL, 2);
  top->Add(buttons, 0, wxEXPAND | wxALL, 4);
  SetSizerAndFit(top);

  // Enter ends the dialog as OK does and Esc as the close box does, whichever control has the focus:
  // Enter never presses the add, delete or save button that happens to have it. Rows not saved are
  // dropped without a question.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Any key with a modifier, and every key other than Enter and Esc, goes on to the focused
    // control as usual.
    if (event.HasAnyModifiers() || (key != WXK_RETURN && key != WXK_NUMPAD_ENTER && key != WXK_ESCAPE)) {
      event.Skip();
      return;
    }
    const int code = key == WXK_ESCAPE ? wxID_CANCEL : wxID_OK;
    SetReturnCode(code);
    EndDialog(code);
  });
  add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddAlias(); });
  remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDeleteAliases(); });
  save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveAliases(); });

  // A file that cannot be opened leaves the list empty, without a message.
  std::vector<AliasLine> rows;
  read_alias_file(file_, &rows);
  // File rows are shown in the order read; the duplicate test applies only to rows added through
  // OnAddAlias.
  for (const AliasLine& row : rows) AppendRow(row);
  CentreOnParent();
}

void CAliasManagerDlg::AppendRow(const AliasLine& row) {
  long index = list_->InsertItem(list_->GetItemCount(), wxString::FromUTF8(row.key.c_str()));
  list_->SetItem(index, 1, wxString::FromUTF8(row.alias.c_str()));
}

// The list itself holds the dialog's data, and saving rebuilds the lines from the two column texts
// of every row in list order.
std::vector<AliasLine> CAliasManagerDlg::Rows() const {
  std::vector<AliasLine> rows;
  for (int i = 0; i < list_->GetItemCount(); ++i)
    rows.push_back({utf8(list_->GetItemText(i, 0)), utf8(list_->GetItemText(i, 1))});
  return rows;
}

void CAliasManagerDlg::OnAddAlias() {
  AliasLine row;
  // A cancelled entry dialog, or an empty entry function, leaves the list as it was.
  if (!entry_ || !entry_(this, kind_, &row)) return;
  for (int i = 0; i < list_->GetItemCount(); ++i) {
    // Keys are compared without ASCII case, so a MAC key typed in other case counts as a duplicate
    // and the new row is not added.
    if (ascii_iequal(utf8(list_->GetItemText(i, 0)), row.key)) {
      message_box_utf8(texts(kind_).duplicate, MessageCaption::kError, wxOK | wxICON_ERROR, this);
      return;
    }
  }
  AppendRow(row);
}

void CAliasManagerDlg::OnDeleteAliases() {
  if (list_->GetSelectedItemCount() == 0) {
    message_box_utf8("请选择要删除的别名", MessageCaption::kHint, wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (message_box_utf8("是否要删除所选别名?", MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this) != wxID_YES) return;
  // Each pass takes the first selected row from the start, because deleting shifts the later
  // indices down and continuing from an old index would skip rows.
  for (;;) {
    long index = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (index < 0) break;
    list_->DeleteItem(index);
  }
}

bool CAliasManagerDlg::OnSaveAliases() {
  std::string error;
  // The shipped file stays as it is unless this operator may write it: the list goes to the operator's
  // own copy, which is read from then on.
  const std::filesystem::path target = save_to_settings_ ? alias_save_path(kind_) : file_;
  // On failure the rows stay in the dialog, so saving can be tried again; the message names the
  // target path.
  if (!write_alias_file(target, Rows(), &error)) {
    std::string text = "打开文件[" + target.string() + "]失败";
    message_box_utf8(text.c_str(), MessageCaption::kWarning, wxOK | wxICON_WARNING, this);
    return false;
  }
  message_box_utf8("保存成功!", MessageCaption::kHint, wxOK | wxICON_INFORMATION, this);
  return true;
}

// ---- entry dialogs ----

CAliasEntryDlg::CAliasEntryDlg(wxWindow* parent, AliasKind kind)
    : wxDialog(parent, wxID_ANY, U(texts(kind).entry_caption), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      kind_(kind) {}

// Each subclass creates its key field with this dialog as parent and then calls Finish from its
// constructor. Finish lays out the label and field rows and the buttons, so the key field must
// exist by then.
void CAliasEntryDlg::Finish(const wxString& key_label, wxWindow* key_field) {
  alias_ = new wxTextCtrl(this, alias_ids::kAliasEdit, wxEmptyString, wxDefaultPosition,
                          ConvertDialogToPixels(wxSize(100, 14)));
  // The typed length is capped at kAliasLineMax; check_alias_entry still cleans, cuts and checks
  // the whole line.
  alias_->SetMaxLength(kAliasLineMax);
  auto* grid = new wxFlexGridSizer(2, 6, 6);
  grid->Add(new wxStaticText(this, wxID_ANY, key_label), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
  grid->Add(key_field, 0, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, U("别名:")), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
  grid->Add(alias_, 0, wxEXPAND);
  const wxSize button_size = ConvertDialogToPixels(wxSize(50, 14));
  auto* ok = new wxButton(this, wxID_OK, U("确定"), wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, wxID_CANCEL, U("取消"), wxDefaultPosition, button_size);
  ok->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(cancel, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 0, wxALL | wxEXPAND, 12);
  top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 8);
  SetSizerAndFit(top);
  // OK runs TryAccept instead of closing the dialog directly, so invalid input keeps the dialog
  // open; Cancel keeps its usual closing.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryAccept(); });
  // Enter in a field presses the default button "确定" (the fields do not pass it on by themselves).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() &&
        enter_presses_default_button(wxWindow::FindFocus())) {
      TryAccept();
      return;
    }
    event.Skip();
  });
  CentreOnParent();
}

bool CAliasEntryDlg::TryAccept() {
  AliasEntryResult r = check_alias_entry(kind_, KeyText(), utf8(alias_->GetValue()));
  if (!r.accepted) {
    // The dialog stays open for a corrected input.
    message_box_utf8(r.message.c_str(), MessageCaption::kHint, wxOK | wxICON_INFORMATION, this);
    return false;
  }
  row_ = r.line;
  // Modal use ends the modal loop. A modeless dialog is only hidden with its return code set, and
  // its owner reads row() afterwards.
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    SetReturnCode(wxID_OK);
    Hide();
  }
  return true;
}

CInputIPName::CInputIPName(wxWindow* parent) : CAliasEntryDlg(parent, AliasKind::kIp) {
  address_ = new IPv4AddressField(this, alias_ids::kIpField);
  Finish(U("IP地址:"), address_);
}

std::string CInputIPName::KeyText() const { return address_->GetAddressText(); }

CInputMacName::CInputMacName(wxWindow* parent) : CAliasEntryDlg(parent, AliasKind::kMac) {
  mac_ = new MaskedEdit(this, alias_ids::kMacField, MacAddressTemplate(), HexChars());
  mac_->SetMaskedText(wxS("000000000000"));
  Finish(U("MAC地址:"), mac_);
}

std::string CInputMacName::KeyText() const {
  // The mask's input characters are joined in pairs with ':'; twelve characters give the
  // 17-character form check_alias_entry expects, and anything else is refused there.
  const std::string digits = utf8(mac_->GetInputText(wxUniChar('_')));
  std::string key;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 2 == 0) key += ':';
    key += digits[i];
  }
  return key;
}

CInputPortName::CInputPortName(wxWindow* parent) : CAliasEntryDlg(parent, AliasKind::kPort) {
  wxArrayString ports;
  ports.reserve(65535);
  // A port's index in the list is the port number minus one.
  for (int p = 1; p <= 65535; ++p) ports.Add(wxString::Format(wxS("%d"), p));
  ports_ = new LongChoice(this, alias_ids::kPortList, ports, ConvertDialogToPixels(wxSize(100, 14)));
  ports_->SetPopupMaxHeight(ConvertDialogToPixels(wxSize(0, 95)).y);
  ports_->SetSelection(79);  // "80"
  Finish(U("端口:"), ports_);
}

// The selection text is already a plain port number; with no selection the text is empty and
// check_alias_entry refuses it.
std::string CInputPortName::KeyText() const { return utf8(ports_->GetStringSelection()); }

bool show_alias_entry_dialog(wxWindow* parent, AliasKind kind, AliasLine* row) {
  // The dialog is destroyed when the function returns, so the row is copied out first, and a
  // cancelled dialog leaves *row untouched.
  std::unique_ptr<CAliasEntryDlg> dialog;
  switch (kind) {
    case AliasKind::kIp: dialog = std::make_unique<CInputIPName>(parent); break;
    case AliasKind::kMac: dialog = std::make_unique<CInputMacName>(parent); break;
    case AliasKind::kPort: dialog = std::make_unique<CInputPortName>(parent); break;
  }
  if (dialog->ShowModal() != wxID_OK) return false;
  *row = dialog->row();
  return true;
}

void show_alias_manager(wxWindow* parent, AliasKind kind) {
  // No file is passed, so the manager reads the kind's default file and saves to the settings
  // write path.
  CAliasManagerDlg dialog(parent, kind);
  dialog.ShowModal();
}
