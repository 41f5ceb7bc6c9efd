/*
 * Builds the small dialogs that take one address, port or port range, and the condition dialogs of
 * the filter page that turn list choices into a BuiltFilter through the filter_rules builders. The
 * address and port condition dialogs open a small dialog when an end's list is set to a row that
 * needs a value, and keep the answer as that list's fourth item. Each condition dialog's Accept
 * passes its condition through accept_built_filter, so result() is replaced only when libpcap
 * compiles the expression and it fits a FilterRecord.
 */
#include "ui/dialogs/filter_dialogs.h"

#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/dialogs/group_dialogs.h"
#include "ui/message_box.h"
#include "ui/widgets/ipv4_field.h"
#include "ui/widgets/long_choice.h"

namespace {

wxString U(const char* text) { return wxString::FromUTF8(text); }

// A decimal port 0..65535, nothing else.
bool parse_port(const wxString& text, unsigned long* value) {
  // Refuses an empty text, one longer than five characters and any non-digit, so signs and
  // hexadecimal never pass. Five digits cannot overflow, and the range check then refuses, for
  // example, "70000", while " 80 " gives 80.
  wxString t = text;
  t.Trim(true).Trim(false);
  if (t.empty() || t.length() > 5) return false;
  for (wxUniChar c : t)
    if (c < '0' || c > '9') return false;
  return t.ToULong(value) && *value <= 65535;
}

void refuse_port(wxWindow* parent) {
  message_box(U("请输入0到65535之间的整数。"), MessageCaption::kError, wxOK | wxICON_ERROR, parent);
}

wxChoice* make_choice(wxWindow* parent, int id, std::initializer_list<const char*> items) {
  wxArrayString texts;
  for (const char* item : items) texts.Add(U(item));
  auto* choice = new wxChoice(parent, id, wxDefaultPosition, wxSize(180, -1), texts);
  choice->SetSelection(0);
  return choice;
}

}  // namespace

// Compiles first so libpcap's error text can be shown. The record is built only to test that label
// and expression fit; it is then discarded, and callers build their own.
bool accept_built_filter(const BuiltFilter& built, wxWindow* parent) {
  std::string error;
  if (!expression_compiles(built.expression, &error)) {
    message_box(wxString::FromUTF8(("过滤条件无效:" + built.expression + "\n" + error).c_str()),
                MessageCaption::kError, wxOK | wxICON_ERROR, parent);
    return false;
  }
  FilterRecord record;
  if (!make_filter_record(built, &record)) {
    message_box(U("过滤条件过长"), MessageCaption::kError, wxOK | wxICON_ERROR, parent);
    return false;
  }
  return true;
}

CIPSingleInputDlg::CIPSingleInputDlg(wxWindow* parent) : InputDialog(parent, U("输入IP地址")) {
  field_ = new IPv4AddressField(this, 1053);
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(field_, 0, wxALIGN_CENTER);
  Finish(body);
}

bool CIPSingleInputDlg::Accept() {
  // The text is taken unchecked; a bad address is caught when the condition's expression is
  // compiled.
  address_ = field_->GetAddressText();
  return true;
}

CPortInputDlg::CPortInputDlg(wxWindow* parent) : InputDialog(parent, U("端口")) {
  edit_ = new wxTextCtrl(this, 1047, wxS("80"), wxDefaultPosition, wxSize(120, -1));
  edit_->SetMaxLength(5);
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(edit_, 0, wxEXPAND);
  Finish(body);
}

bool CPortInputDlg::Accept() {
  unsigned long value = 0;
  if (!parse_port(edit_->GetValue(), &value)) {
    refuse_port(this);
    return false;
  }
  // The number is rewritten in decimal, so "080" is kept as "80".
  port_ = std::to_string(value);
  return true;
}

CPortRangeInputDlg::CPortRangeInputDlg(wxWindow* parent) : InputDialog(parent, U("端口范围")) {
  edits_[0] = new wxTextCtrl(this, 1043, wxS("0"), wxDefaultPosition, wxSize(80, -1));
  edits_[1] = new wxTextCtrl(this, 1044, wxS("1024"), wxDefaultPosition, wxSize(80, -1));
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(edits_[0], 0, wxALIGN_CENTER_VERTICAL);
  body->Add(new wxStaticText(this, wxID_ANY, U("至")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  body->Add(edits_[1], 0, wxALIGN_CENTER_VERTICAL);
  for (auto* edit : edits_) edit->SetMaxLength(5);
  Finish(body);
}

bool CPortRangeInputDlg::Accept() {
  unsigned long first = 0, last = 0;
  if (!parse_port(edits_[0]->GetValue(), &first) || !parse_port(edits_[1]->GetValue(), &last)) {
    refuse_port(this);
    return false;
  }
  // Equal ends are allowed: 80 to 80 gives "80" and "80", which OnEndChosen joins as "80-80".
  if (first > last) {
    message_box(U("范围输入错误"), MessageCaption::kError, wxOK | wxICON_ERROR, this);
    return false;
  }
  first_ = std::to_string(first);
  last_ = std::to_string(last);
  return true;
}

CEndpointFilterDlg::CEndpointFilterDlg(wxWindow* parent, bool ports)
    : InputDialog(parent, U(ports ? "网络端口过滤条件" : "网络地址过滤条件")), ports_(ports) {
  if (ports) {
    lists_[0] = make_choice(this, 1077, {"任意端口", "单个端口", "端口范围"});
    lists_[2] = make_choice(this, 1073, {"任意端口", "单个端口", "端口范围"});
  } else {
    lists_[0] = make_choice(this, 1077, {"任意地址", "单个IP地址", "IP子网"});
    lists_[2] = make_choice(this, 1073, {"任意地址", "单个IP地址", "IP子网"});
  }
  lists_[1] = make_choice(this, 1078, {"双方向", "单方向"});
  // Only the source and destination lists ask for values; the direction list is read as it stands
  // at Accept.
  lists_[0]->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnEndChosen(lists_[0]); });
  lists_[2]->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnEndChosen(lists_[2]); });
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  const char* labels[3] = {ports ? "源端口：" : "源地址：", "方向：", ports ? "目的端口：" : "目的地址："};
  for (int i = 0; i < 3; ++i) {
    grid->Add(new wxStaticText(this, wxID_ANY, U(labels[i])), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(lists_[i], 1, wxEXPAND);
  }
  Finish(grid);
}

void CEndpointFilterDlg::Choose(wxChoice* list, int row) {
  list->SetSelection(row);
  OnEndChosen(list);
}

// Row 1 asks for a single address or port, row 2 for a subnet or port range; any other row, the
// value row 3 included, needs no input.
void CEndpointFilterDlg::OnEndChosen(wxChoice* list) {
  const int row = list->GetSelection();
  if (row != 1 && row != 2) return;
  std::string value;
  bool ok = false;
  if (!ports_ && row == 1) {
    CIPSingleInputDlg dialog(this);
    if ((ok = dialog.ShowModal() == wxID_OK)) value = dialog.address();
  } else if (!ports_) {
    CInputIPDlg dialog(this, nullptr, false);
    // The prefix index is zero based, so index 23 asks for /24. subnet_text gives an empty string
    // for a bad address, which is then handled like a cancel.
    if ((ok = dialog.ShowModal() == wxID_OK)) value = subnet_text(dialog.address(), dialog.prefix_index() + 1);
  } else if (row == 1) {
    CPortInputDlg dialog(this);
    if ((ok = dialog.ShowModal() == wxID_OK)) value = dialog.port();
  } else {
    CPortRangeInputDlg dialog(this);
    if ((ok = dialog.ShowModal() == wxID_OK)) value = dialog.first() + "-" + dialog.last();
  }
  // A cancel or an empty answer returns the list to row 0, the "any" row, so it never stays on a
  // row that lacks its value.
  if (!ok || value.empty()) {
    list->SetSelection(0);
    return;
  }
  while (list->GetCount() > 3) list->Delete(3);
  // Items past index 2 were just removed, so at most one value item exists and it is always at
  // index 3.
  list->Append(wxString::FromUTF8(value.c_str()));
  list->SetSelection(3);
}

bool CEndpointFilterDlg::Accept() {
  // A selection of 0 or none counts as "any"; with both ends "any" there is no expression, which
  // build_pair also refuses.
  if (lists_[0]->GetSelection() <= 0 && lists_[2]->GetSelection() <= 0) {
    message_box(U(ports_ ? "网络端口过滤器无效，源和目的不能同时为任意端口" : "网络地址过滤器无效，源和目的不能同时为任意地址"),
                MessageCaption::kInfo, wxOK | wxICON_INFORMATION, this);
    return false;
  }
  const std::string s = lists_[0]->GetStringSelection().utf8_string();
  const std::string r = lists_[1]->GetStringSelection().utf8_string();
  const std::string d = lists_[2]->GetStringSelection().utf8_string();
  BuiltFilter built;
  const bool made = ports_ ? build_port_filter(s, r, d, &built) : build_address_filter(s, r, d, &built);
  if (!made || !accept_built_filter(built, this)) return false;
  result_ = built;
  return true;
}

CInputFrameSizeDlg::CInputFrameSizeDlg(wxWindow* parent) : InputDialog(parent, U("输入包大小条件")) {
  condition_ = make_choice(this, 1047, {"小于", "大于"});
  wxArrayString sizes;
  for (int i = 0; i <= 1518; ++i) sizes.Add(wxString::Format(wxS("%d"), i));
  size_ = new LongChoice(this, 1048, sizes, wxSize(180, -1));
  // Index i holds the text of i, so index 1518 starts the list on a size of 1518.
  size_->SetSelection(1518);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->Add(new wxStaticText(this, wxID_ANY, U("条件:")), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(condition_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, U("包大小:")), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(size_, 1, wxEXPAND);
  Finish(grid);
}

bool CInputFrameSizeDlg::Accept() {
  // For example "小于" and "1518" give the expression "(less 1518)".
  BuiltFilter built = build_size_filter(condition_->GetStringSelection().utf8_string(),
                                        size_->GetStringSelection().utf8_string());
  if (!accept_built_filter(built, this)) return false;
  result_ = built;
  return true;
}

ProtocolInputDlg::ProtocolInputDlg(wxWindow* parent) : InputDialog(parent, U("协议过滤器")) {
  ensure_protocol_filters_loaded();
  list_ = new wxListCtrl(this, 1071, wxDefaultPosition, wxSize(500, 300), wxLC_REPORT | wxLC_SINGLE_SEL);
  list_->EnableCheckBoxes(true);
  list_->AppendColumn(U("协议"), wxLIST_FORMAT_LEFT, 150);
  list_->AppendColumn(U("描述"), wxLIST_FORMAT_LEFT, 200);
  for (std::size_t i = 0; i < g_protocol_filters.entries.size(); ++i) {
    const ProtocolEntry& entry = g_protocol_filters.entries[i];
    const long row = list_->InsertItem(static_cast<long>(i), wxString::FromUTF8(entry.name.c_str()));
    list_->SetItem(row, 1, wxString::FromUTF8(entry.description.c_str()));
    // Each row keeps its table index as item data, so Accept reports table indexes whatever the
    // row order.
    list_->SetItemData(row, static_cast<long>(i));
  }
  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(list_, 1, wxEXPAND);
  Finish(body);
}

bool ProtocolInputDlg::Accept() {
  // Cleared first so a second Accept does not add the indexes twice.
  chosen_.clear();
  for (long row = 0; row < list_->GetItemCount(); ++row)
    if (list_->IsItemChecked(row)) chosen_.push_back(static_cast<int>(list_->GetItemData(row)));
  return true;
}
