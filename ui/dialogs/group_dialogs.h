// The input dialogs of the network page: a new group's name, a MAC address, an IP address with its mask
// (the last one also serves the address-filter dialog, without its duplicate test).
#pragma once

#include <cstdint>
#include <string>

#include "engine/project/project.h"
#include "ui/dialogs/input_dialog.h"

class wxTextCtrl;
class MaskedEdit;
class IPv4AddressField;
class LongChoice;

// Name of a new group, unique among the given list's direct entries.
class CGroupNameDlg : public InputDialog {
 public:
  CGroupNameDlg(wxWindow* parent, bool mac, const PtrList* siblings);
  const std::string& name() const { return name_; }
  wxTextCtrl* edit() const { return edit_; }

 protected:
  bool Accept() override;

 private:
  // Cuts what was typed or pasted to what the project file holds.
  void KeepWithinFileField();

  bool mac_;
  const PtrList* siblings_;
  wxTextCtrl* edit_ = nullptr;
  std::string name_;
};

class CMacInputNameDlg : public CGroupNameDlg {
 public:
  CMacInputNameDlg(wxWindow* parent, const PtrList* siblings) : CGroupNameDlg(parent, true, siblings) {}
};
class CIPInputNameDlg : public CGroupNameDlg {
 public:
  CIPInputNameDlg(wxWindow* parent, const PtrList* siblings) : CGroupNameDlg(parent, false, siblings) {}
};

// A MAC address not yet anywhere in the project's MAC tree.
class CInputMACDlg : public InputDialog {
 public:
  CInputMACDlg(wxWindow* parent, const PtrList* mac_roots);
  const std::string& mac_text() const { return text_; }
  MaskedEdit* field() const { return field_; }

 protected:
  bool Accept() override;

 private:
  const PtrList* roots_;
  MaskedEdit* field_ = nullptr;
  std::string text_;
};

// An IP address and its mask; with the duplicate test, an address not yet anywhere in the IP tree.
class CInputIPDlg : public InputDialog {
 public:
  CInputIPDlg(wxWindow* parent, const PtrList* ip_roots, bool duplicate_test = true);
  const std::string& address() const { return address_; }
  uint8_t prefix_index() const { return prefix_index_; }
  IPv4AddressField* field() const { return field_; }
  LongChoice* mask_list() const { return lists_[0]; }
  LongChoice* prefix_list() const { return lists_[1]; }
  LongChoice* host_list() const { return lists_[2]; }

 protected:
  bool Accept() override;

 private:
  void OnRowChosen(int list);

  const PtrList* roots_;
  bool duplicate_test_;
  IPv4AddressField* field_ = nullptr;
  LongChoice* lists_[3] = {};
  std::string address_;
  uint8_t prefix_index_ = 23;
};
