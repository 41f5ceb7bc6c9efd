// Alias management: the three manager dialogs (a list of key and alias with add, delete and save) and
// the three entry dialogs that take one new alias. The managers edit conf/ipname.cfg, macname.cfg and
// portname.cfg; the engine's alias maps take the saved files when the project settings are next accepted.
#pragma once

#include <wx/dialog.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/names/alias_file.h"

class wxListCtrl;
class wxTextCtrl;
class IPv4AddressField;
class LongChoice;
class MaskedEdit;

enum class AliasKind { kIp, kMac, kPort };

// Control ids of the dialogs.
namespace alias_ids {
constexpr int kList = 1071;
constexpr int kAdd = 1052;
constexpr int kDelete = 1053;
constexpr int kSave = 1054;
constexpr int kIpField = 1053;
constexpr int kAliasEdit = 1043;
constexpr int kMacField = 1044;
constexpr int kPortList = 1047;
}  // namespace alias_ids

// The file of a kind that is read: the operator's own copy in the settings folder when there is one,
// else the shipped one in the install folder's conf/ (settings_read_path).
std::filesystem::path alias_file_path(AliasKind kind);
// Where the list of a kind is saved: the shipped file when this operator may write it, else the
// operator's own copy (settings_write_path).
std::filesystem::path alias_save_path(AliasKind kind);

// Entry rules apart from the windows. Each gives the key (and the cleaned alias) or the message that
// refuses the input.
struct AliasEntryResult {
  bool accepted = false;
  std::string message;  // the refusal text ("提示") when not accepted
  AliasLine line;
};
// The alias as it is stored: control characters removed, cut on a character to at most 255 GBK bytes.
std::string clean_alias_text(const std::string& typed);
// key: the address field's text, the chosen port, or the MAC field's 17 characters "aa:bb:cc:dd:ee:ff"
// (a position the operator emptied holds a blank or '_').
AliasEntryResult check_alias_entry(AliasKind kind, const std::string& key, const std::string& alias);

class CAliasManagerDlg : public wxDialog {
 public:
  // Shows the entry dialog of the kind; true with the new row when it ended with OK.
  using EntryFunction = std::function<bool(wxWindow* parent, AliasKind kind, AliasLine* row)>;

  // An empty file path means the kind's settings file (read from alias_file_path, saved to
  // alias_save_path). The file is read now (missing: empty list).
  CAliasManagerDlg(wxWindow* parent, AliasKind kind, std::filesystem::path file = {});

  void SetEntryFunction(EntryFunction entry) { entry_ = std::move(entry); }
  AliasKind kind() const { return kind_; }
  const std::filesystem::path& file() const { return file_; }
  wxListCtrl* list() const { return list_; }
  std::vector<AliasLine> Rows() const;

  // Button 1052: the entry dialog, then the row appended unless its key is listed already.
  void OnAddAlias();
  // Button 1053: every selected row deleted after one question.
  void OnDeleteAliases();
  // Button 1054: the list written to the file. True when it was written.
  bool OnSaveAliases();

 private:
  void AppendRow(const AliasLine& row);

  AliasKind kind_;
  std::filesystem::path file_;
  bool save_to_settings_ = false;
  wxListCtrl* list_ = nullptr;
  EntryFunction entry_;
};

class CIPNameDlg : public CAliasManagerDlg {
 public:
  explicit CIPNameDlg(wxWindow* parent, std::filesystem::path file = {}) : CAliasManagerDlg(parent, AliasKind::kIp, std::move(file)) {}
};
class CMacNameDlg : public CAliasManagerDlg {
 public:
  explicit CMacNameDlg(wxWindow* parent, std::filesystem::path file = {}) : CAliasManagerDlg(parent, AliasKind::kMac, std::move(file)) {}
};
class CPortNameDlg : public CAliasManagerDlg {
 public:
  explicit CPortNameDlg(wxWindow* parent, std::filesystem::path file = {}) : CAliasManagerDlg(parent, AliasKind::kPort, std::move(file)) {}
};

// Base of the entry dialogs: key field, alias edit 1043, "确定" and "取消". A refused input is reported
// and the dialog stays open.
class CAliasEntryDlg : public wxDialog {
 public:
  CAliasEntryDlg(wxWindow* parent, AliasKind kind);

  wxTextCtrl* alias_edit() const { return alias_; }
  // The key field's text as the rules read it.
  virtual std::string KeyText() const = 0;
  // What OK does: checks the input, reports a refusal, or ends the dialog with OK. True when accepted.
  bool TryAccept();
  const AliasLine& row() const { return row_; }

 protected:
  // Adds the key row (label and field) and then the alias row, buttons and layout.
  void Finish(const wxString& key_label, wxWindow* key_field);

 private:
  AliasKind kind_;
  wxTextCtrl* alias_ = nullptr;
  AliasLine row_;
};

// The IPv4 address field; an untouched field reads as 0.0.0.0.
class CInputIPName : public CAliasEntryDlg {
 public:
  explicit CInputIPName(wxWindow* parent);
  std::string KeyText() const override;
  IPv4AddressField* address_field() const { return address_; }

 private:
  IPv4AddressField* address_ = nullptr;
};

// The masked field "MAC地址 __:__:__:__:__:__"; only hexadecimal digits can be typed. Starts at
// 00:00:00:00:00:00.
class CInputMacName : public CAliasEntryDlg {
 public:
  explicit CInputMacName(wxWindow* parent);
  // The six groups joined by ':', an emptied position as '_'.
  std::string KeyText() const override;
  MaskedEdit* mac_field() const { return mac_; }

 private:
  MaskedEdit* mac_ = nullptr;
};

// The ports 1 to 65535, starting at 80.
class CInputPortName : public CAliasEntryDlg {
 public:
  explicit CInputPortName(wxWindow* parent);
  std::string KeyText() const override;
  LongChoice* port_list() const { return ports_; }

 private:
  LongChoice* ports_ = nullptr;
};

// Shows the entry dialog of the kind modally (the managers' default entry function).
bool show_alias_entry_dialog(wxWindow* parent, AliasKind kind, AliasLine* row);
// Opens the manager of the kind modally (commands 40037, 40038, 40039).
void show_alias_manager(wxWindow* parent, AliasKind kind);
