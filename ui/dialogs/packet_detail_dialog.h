// The packet detail dialog: the dissection's field tree above, the packet's bytes in a hex dump below.
// Choosing a field selects its bytes; a right click copies its label.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "engine/capture/dissection.h"
#include "engine/packet/packet_record.h"
#include "ui/views/list_views.h"

class CDumpCtrl;
class TreeGrid;
struct TreeGridRow;

class CNetPacketViewDlg : public wxDialog {
 public:
  explicit CNetPacketViewDlg(wxWindow* parent);
  ~CNetPacketViewDlg() override;

  // The packet shown; neither is owned and both must outlive the dialog.
  void SetPacket(const PacketRecord* record, const PacketDetailItem* items, int count);
  // Fills the grid and the dump (OnInitDialog).
  void Build();

  TreeGrid* field_grid() const { return grid_; }
  CDumpCtrl* dump() const { return dump_; }
  // A field was chosen: its bytes are selected in the dump (nothing when they lie outside the frame).
  void OnFieldSelected(TreeGridRow* row);
  MenuEntries MenuFor(TreeGridRow* row) const;
  void OnMenuChoice(int id, TreeGridRow* row);

 private:
  const PacketRecord* record_ = nullptr;
  const PacketDetailItem* items_ = nullptr;
  int count_ = 0;
  TreeGrid* grid_;
  CDumpCtrl* dump_;
};

// The hex dump's tooltip template of the dialog.
extern const char kDetailDumpToolTip[];
