/*
 * Shows the project's filter conditions in a list box and edits a working copy: rows_ owns one
 * FilterRecord per list item in the same order, so list index i is rows_[i]. FillPage copies the
 * project's records in, the add buttons append records made from the dialogs' results, OnDelete
 * removes one pair, and ApplyPage hands all owned records to the project's list in place of what
 * it held.
 */
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include "ui/dialogs/filter_dialogs.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/message_box.h"

namespace {
wxString U(const char* text) { return wxString::FromUTF8(text); }
}  // namespace

CFilterPage::CFilterPage(wxWindow* parent) : SheetPage(parent, "设置过滤条件") {
  list_ = new wxListBox(this, 1071, wxDefaultPosition, wxSize(330, 200), 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
  struct Button {
    int id;
    const char* text;
    void (CFilterPage::*action)();
  };
  const Button buttons[] = {{1052, "网络地址过滤", &CFilterPage::OnAddAddress},
                            {1056, "网络端口过滤", &CFilterPage::OnAddPort},
                            {1053, "网络协议过滤", &CFilterPage::OnAddProtocol},
                            {1054, "网络包大小过滤", &CFilterPage::OnAddSize},
                            {1055, "删除过滤条件", &CFilterPage::OnDelete}};
  auto* column = new wxBoxSizer(wxVERTICAL);
  for (const Button& b : buttons) {
    auto* button = new wxButton(this, b.id, U(b.text));
    // The action is copied out because the table is local to the constructor and gone when a
    // button is clicked.
    auto action = b.action;
    button->Bind(wxEVT_BUTTON, [this, action](wxCommandEvent&) { (this->*action)(); });
    column->Add(button, 0, wxEXPAND | wxBOTTOM, 6);
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(list_, 1, wxEXPAND | wxRIGHT, 8);
  row->Add(column, 0);
  body()->Add(row, 1, wxEXPAND);
}

void CFilterPage::FillPage() {
  if (!g_project || !g_project->filters) return;
  for (FilterRecord* record : g_project->filters->items<FilterRecord>()) AddRow(*record);
}

void CFilterPage::AddRow(const FilterRecord& record) {
  auto copy = std::make_unique<FilterRecord>(record);
  // Forces a terminator into each array so FromUTF8 stops inside the label even when the source
  // record filled it.
  copy->label[sizeof copy->label - 1] = '\0';
  copy->expression[sizeof copy->expression - 1] = '\0';
  list_->Append(wxString::FromUTF8(copy->label));
  rows_.push_back(std::move(copy));
}

void CFilterPage::OnAddAddress() {
  CIPFilterDlg dialog(this);
  if (dialog.ShowModal() != wxID_OK) return;
  FilterRecord record;
  // A result that does not fit a record adds no row, and no message is shown.
  if (make_filter_record(dialog.result(), &record)) AddRow(record);
}

void CFilterPage::OnAddPort() {
  CPortFilterDlg dialog(this);
  if (dialog.ShowModal() != wxID_OK) return;
  FilterRecord record;
  if (make_filter_record(dialog.result(), &record)) AddRow(record);
}

void CFilterPage::OnAddProtocol() {
  ProtocolInputDlg dialog(this);
  if (dialog.ShowModal() != wxID_OK) return;
  for (int index : dialog.chosen()) {
    // Indexes outside the table are skipped; each checked protocol becomes a row of its own.
    if (index < 0 || index >= static_cast<int>(g_protocol_filters.entries.size())) continue;
    const ProtocolEntry& entry = g_protocol_filters.entries[index];
    FilterRecord record;
    if (make_filter_record(build_protocol_filter(entry.name, entry.expression), &record)) AddRow(record);
  }
}

void CFilterPage::OnAddSize() {
  CInputFrameSizeDlg dialog(this);
  if (dialog.ShowModal() != wxID_OK) return;
  FilterRecord record;
  if (make_filter_record(dialog.result(), &record)) AddRow(record);
}

void CFilterPage::OnDelete() {
  const int row = list_->GetSelection();
  // An index past rows_ is treated like no selection, keeping the list and rows_ in step.
  if (row == wxNOT_FOUND || row >= static_cast<int>(rows_.size())) {
    message_box(U("请选择要删除的过滤条件"), MessageCaption::kTitle, wxOK, this);
    return;
  }
  if (message_box(U("您确定要删除所选的过滤条件吗?"), MessageCaption::kHint, wxYES_NO | wxICON_QUESTION, this) !=
      wxID_YES)
    return;
  list_->Delete(row);
  rows_.erase(rows_.begin() + row);
}

bool CFilterPage::ApplyPage() {
  if (!g_project) return false;
  if (!g_project->filters) g_project->filters = new PtrList;
  // The old records are reached through the list, so they are deleted before RemoveAll empties it.
  // Each row's ownership then moves to the project list, and the page is left empty until it is
  // filled again.
  for (FilterRecord* record : g_project->filters->items<FilterRecord>()) delete record;
  g_project->filters->RemoveAll();
  for (auto& row : rows_) g_project->filters->AddTail(row.release());
  rows_.clear();
  list_->Clear();
  g_project->filter_count = g_project->filters->count();
  return true;
}
