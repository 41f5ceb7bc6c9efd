/*
 * Shows one dissected packet: a headerless tree grid of its fields above a read-only hex dump of
 * its stored bytes. SetPacket only records borrowed pointers and a count, and Build must follow
 * it. Build turns the flat item array into tree rows and loads the dump. Choosing a row selects
 * that field's byte range in the dump through OnFieldSelected. A right click offers one entry that
 * copies the row's label through the shared list services.
 */
#include "ui/dialogs/packet_detail_dialog.h"

#include <wx/sizer.h>

#include <algorithm>

#include "hexdump/dump_ctrl.h"
#include "ui/grids/tree_grid.h"

const char kDetailDumpToolTip[] =
    "地址: %R (十六进制)%n------ 数据 -------%n十六进制:%t%H%n十进制:%t%D%n八进制:%t%O%n二进制:%t%B%nASCII:%t%A";

CNetPacketViewDlg::CNetPacketViewDlg(wxWindow* parent)
    : wxDialog(parent, 163, wxString::FromUTF8("网络包查看工具"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // 421 × 225 dialog units: the field area takes the upper 142, the dump the lower 81.
  const wxSize field = ConvertDialogToPixels(wxSize(421, 142));
  const wxSize dump = ConvertDialogToPixels(wxSize(421, 81));
  // Two columns without a header; Build puts the field text in the first and leaves the second
  // empty.
  grid_ = new TreeGrid(this, 1, {{"", 1024}, {"", 0}}, wxDV_NO_HEADER);
  dump_ = new CDumpCtrl(this, 1045);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  grid_->SetMinSize(field);
  dump_->SetMinSize(dump);
  sizer->Add(grid_, 0, wxEXPAND);
  // A gap of 2 dialog units between the grid and the dump.
  sizer->AddSpacer(ConvertDialogToPixels(wxSize(0, 2)).y);
  sizer->Add(dump_, 0, wxEXPAND);
  // SetSizerAndFit sizes the dialog to the minimum sizes set above.
  SetSizerAndFit(sizer);
  dump_->SetReadOnly(true);
  dump_->EnableRangeSelection(true);
  dump_->SetToolTipFormat(kDetailDumpToolTip);
  // No buttons: Esc closes the dialog as the caption's close button does.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Other keys, and Esc with any modifier, go on to normal handling.
    if (event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers()) {
      event.Skip();
      return;
    }
    SetReturnCode(wxID_CANCEL);
    EndDialog(wxID_CANCEL);
  });
  grid_->on_selection_changed = [this](TreeGridRow* row) { OnFieldSelected(row); };
  grid_->on_right_click = [this](TreeGridRow* row, const wxPoint& point) {
    MenuEntries entries = MenuFor(row);
    // MenuFor returns nothing for a null row, so a click on no row shows no menu.
    if (entries.empty()) return;
    int id = show_popup_menu(grid_, entries, point);
    // An id of 0 means the menu was dismissed without a choice.
    if (id) OnMenuChoice(id, row);
  };
}

CNetPacketViewDlg::~CNetPacketViewDlg() = default;

void CNetPacketViewDlg::SetPacket(const PacketRecord* record, const PacketDetailItem* items, int count) {
  record_ = record;
  items_ = items;
  // A negative count is stored as 0, so later index checks against count_ reject every row.
  count_ = std::max(count, 0);
}

void CNetPacketViewDlg::Build() {
  // Nothing is loaded into the dump for a missing record or one with no stored bytes; otherwise at
  // most kMaxStoredBytes bytes are shown.
  if (record_ && record_->stored_length != 0)
    dump_->SetData(std::min<int>(record_->stored_length, kMaxStoredBytes), record_->data);
  // With no items the count passed is 0, whatever count_ holds.
  std::vector<LayerRow> layers = build_layer_rows(items_, items_ ? count_ : 0);
  std::vector<std::unique_ptr<TreeGridRow>> top;
  std::vector<TreeGridRow*> made;
  for (const LayerRow& l : layers) {
    auto row = std::make_unique<TreeGridRow>();
    row->cells = {l.text, ""};
    row->data = l.item;
    // The raw pointer stays valid after the unique_ptr is moved into its owner, because the row
    // object itself does not move.
    TreeGridRow* raw = row.get();
    // made holds every row built so far in layer order, so a parent index must name an earlier
    // entry of layers; for example, parent 0 attaches the row to the first row built.
    if (l.parent < 0)
      top.push_back(std::move(row));
    else
      made[l.parent]->AddChild(std::move(row));
    made.push_back(raw);
  }
  grid_->SetRows(std::move(top));
  grid_->FitColumns();
}

void CNetPacketViewDlg::OnFieldSelected(TreeGridRow* row) {
  // row->data is the item index taken from the layer row; a negative index, or one at or past
  // count_, selects nothing and leaves the dump as it is.
  if (!row || !items_ || row->data < 0 || row->data >= count_) return;
  const PacketDetailItem& item = items_[row->data];
  // A field whose bytes lie in another data source (reassembled, decompressed) is no range of this frame.
  if (!item.in_frame) {
    dump_->SelectField(0, 0, false);
    return;
  }
  dump_->SelectField(static_cast<uint16_t>(item.start), static_cast<uint16_t>(item.length), true);
}

MenuEntries CNetPacketViewDlg::MenuFor(TreeGridRow* row) const {
  if (!row) return {};
  return {{2001, "复制所选信息"}};
}

void CNetPacketViewDlg::OnMenuChoice(int id, TreeGridRow* row) {
  // Copies only the first cell, the field label; nothing happens when no clipboard function is
  // installed.
  if (id == 2001 && row && !row->cells.empty() && g_list_services.copy_to_clipboard)
    g_list_services.copy_to_clipboard(row->cells[0]);
}
