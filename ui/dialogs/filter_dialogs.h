// The dialogs of the filter page: address, port, protocol and packet-size conditions and their small input
// dialogs. Each condition dialog hands back a built condition whose expression libpcap compiles.
#pragma once

#include <string>
#include <vector>

#include "ui/dialogs/filter_rules.h"
#include "ui/dialogs/input_dialog.h"

class wxChoice;
class wxListCtrl;
class wxTextCtrl;
class IPv4AddressField;
class LongChoice;

class CIPSingleInputDlg : public InputDialog {
 public:
  explicit CIPSingleInputDlg(wxWindow* parent);
  const std::string& address() const { return address_; }
  IPv4AddressField* field() const { return field_; }

 protected:
  bool Accept() override;

 private:
  IPv4AddressField* field_ = nullptr;
  std::string address_;
};

class CPortInputDlg : public InputDialog {
 public:
  explicit CPortInputDlg(wxWindow* parent);
  const std::string& port() const { return port_; }
  wxTextCtrl* edit() const { return edit_; }

 protected:
  bool Accept() override;

 private:
  wxTextCtrl* edit_ = nullptr;
  std::string port_;
};

class CPortRangeInputDlg : public InputDialog {
 public:
  explicit CPortRangeInputDlg(wxWindow* parent);
  const std::string& first() const { return first_; }
  const std::string& last() const { return last_; }
  wxTextCtrl* first_edit() const { return edits_[0]; }
  wxTextCtrl* last_edit() const { return edits_[1]; }

 protected:
  bool Accept() override;

 private:
  wxTextCtrl* edits_[2] = {};
  std::string first_, last_;
};

// Address (ports = false) or port (ports = true) condition: source, direction, destination lists; choosing
// "单个…"/"IP子网"/"端口范围" asks for the value, which becomes the list's fourth item.
class CEndpointFilterDlg : public InputDialog {
 public:
  CEndpointFilterDlg(wxWindow* parent, bool ports);
  const BuiltFilter& result() const { return result_; }
  wxChoice* source() const { return lists_[0]; }
  wxChoice* direction() const { return lists_[1]; }
  wxChoice* destination() const { return lists_[2]; }
  // Selects a row of the source or destination list as the operator would (asks for a value).
  void Choose(wxChoice* list, int row);

 protected:
  bool Accept() override;

 private:
  void OnEndChosen(wxChoice* list);

  bool ports_;
  wxChoice* lists_[3] = {};
  BuiltFilter result_;
};

class CIPFilterDlg : public CEndpointFilterDlg {
 public:
  explicit CIPFilterDlg(wxWindow* parent) : CEndpointFilterDlg(parent, false) {}
};
class CPortFilterDlg : public CEndpointFilterDlg {
 public:
  explicit CPortFilterDlg(wxWindow* parent) : CEndpointFilterDlg(parent, true) {}
};

class CInputFrameSizeDlg : public InputDialog {
 public:
  explicit CInputFrameSizeDlg(wxWindow* parent);
  const BuiltFilter& result() const { return result_; }
  wxChoice* condition() const { return condition_; }
  LongChoice* size() const { return size_; }

 protected:
  bool Accept() override;

 private:
  wxChoice* condition_ = nullptr;
  LongChoice* size_ = nullptr;
  BuiltFilter result_;
};

// The protocols of conf/protocol.cfg with a check box each; OK gives the checked table indexes in row order.
class ProtocolInputDlg : public InputDialog {
 public:
  explicit ProtocolInputDlg(wxWindow* parent);
  const std::vector<int>& chosen() const { return chosen_; }
  wxListCtrl* list() const { return list_; }

 protected:
  bool Accept() override;

 private:
  wxListCtrl* list_ = nullptr;
  std::vector<int> chosen_;
};

// Reports a condition that cannot be used (libpcap refuses it, or it is too long for the record) and
// returns false; true when the condition is fit.
bool accept_built_filter(const BuiltFilter& built, wxWindow* parent);
