/*
 * Forms the adapter page of the settings sheet: a choice of capture adapters, the promiscuous and
 * save-as-default check boxes, and a two-column property grid for the chosen adapter. FillPage
 * loads the choice from the global adapter table and the current project, then fills the grid;
 * choosing another adapter refills it. ApplyPage passes the chosen index and both check boxes to
 * apply_adapter_page together with the table and the project. When that call fails, the page shows
 * the file path it was given back.
 */
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "engine/config/engine_paths.h"
#include "ui/dialogs/property_sheet.h"
#include "ui/dialogs/sheet_pages.h"
#include "ui/message_box.h"

namespace {
wxString U(const char* text) { return wxString::FromUTF8(text); }
}  // namespace

CNetCardPage::CNetCardPage(wxWindow* parent, const SheetServices& services)
    : SheetPage(parent, "选择网络适配器"), services_(services) {
  adapters_ = new wxChoice(this, 1047, wxDefaultPosition, wxSize(300, -1));
  promiscuous_ = new wxCheckBox(this, 1054, U("混杂模式"));
  save_default_ = new wxCheckBox(this, 1055, U("保存为默认设备"));
  grid_ = new wxListCtrl(this, 1044, wxDefaultPosition, wxSize(-1, 180),
                         wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
  grid_->AppendColumn(U("属性"), wxLIST_FORMAT_LEFT, 150);
  grid_->AppendColumn(U("值"), wxLIST_FORMAT_LEFT, 220);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, U("网络适配器:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  row->Add(adapters_, 1, wxALIGN_CENTER_VERTICAL);
  auto* checks = new wxBoxSizer(wxHORIZONTAL);
  checks->Add(promiscuous_, 0, wxRIGHT, 12);
  checks->Add(save_default_, 0, wxRIGHT, 12);
  checks->Add(new wxStaticText(this, wxID_ANY, U("(选择需要使用的网络适配器)")), 0);
  body()->Add(row, 0, wxEXPAND | wxBOTTOM, 6);
  body()->Add(checks, 0, wxEXPAND | wxBOTTOM, 6);
  body()->Add(grid_, 1, wxEXPAND);
  adapters_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillGrid(); });
}

void CNetCardPage::FillPage() {
  refresh_adapter_mac_texts();
  // A negative count lists nothing, and the list stops at kMaxAdapters. Names are appended in
  // table order, so a choice index is also the record index that FillGrid and ApplyPage use.
  const int count = g_adapter_table.count < 0 ? 0 : std::min(g_adapter_table.count, kMaxAdapters);
  for (int i = 0; i < count; ++i) adapters_->Append(wxString::FromUTF8(g_adapter_table.records[i].description));
  if (g_project) {
    // An adapter that is not found leaves the choice without a selection; FillGrid then returns
    // before it touches the grid.
    const int chosen = find_adapter_index(g_adapter_table, g_project->device);
    if (chosen >= 0) adapters_->SetSelection(chosen);
    promiscuous_->SetValue(g_project->promiscuous != 0);
    save_default_->SetValue(g_project->save_device_as_default != 0);
  }
  FillGrid();
}

void CNetCardPage::FillGrid() {
  const int selection = adapters_->GetSelection();
  if (selection < 0 || selection >= g_adapter_table.count) return;
  grid_->DeleteAllItems();
  const AdapterRecord& record = g_adapter_table.records[selection];
  // Without an interface_addresses service the rows are built from an empty InterfaceAddresses.
  const InterfaceAddresses system = services_.interface_addresses
                                        ? services_.interface_addresses(record.device_name)
                                        : InterfaceAddresses{};
  for (const auto& [label, value] : adapter_rows(record, system)) {
    // Each row is appended at the end, so the grid keeps the order in which adapter_rows gives
    // label and value.
    const long item = grid_->InsertItem(grid_->GetItemCount(), wxString::FromUTF8(label.c_str()));
    grid_->SetItem(item, 1, wxString::FromUTF8(value.c_str()));
  }
}

bool CNetCardPage::ApplyPage() {
  // Without a project there is nothing to apply, and the page reports failure.
  if (!g_project) return false;
  std::filesystem::path written;
  // The selection goes on as it is, -1 when nothing is chosen; the error message shows whatever
  // path apply_adapter_page put into written.
  if (!apply_adapter_page(adapters_->GetSelection(), promiscuous_->GetValue(), save_default_->GetValue(),
                          g_adapter_table, g_project, &written)) {
    message_box(wxString::FromUTF8(("写入配置文件[" + written.string() + "]失败").c_str()), MessageCaption::kError,
                wxOK | wxICON_ERROR, this);
    return false;
  }
  return true;
}
