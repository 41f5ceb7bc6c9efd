// The output pane's three tabs: the run status of the project (one row of nine cells, updated by the
// main timer), the protocol layers of the packet chosen in the packet list, and its hex dump. The frame
// makes the tab pages; the bar fills them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/run_status.h"

class wxAuiNotebook;
class wxGrid;
class wxStaticText;
class wxDataViewTreeCtrl;
class CDumpCtrl;

class COutputBar {
 public:
  static constexpr const char* kToolTipTemplate =
      "地址: %R Hex%n------ 数据 -------%n十六进制:%t%H%n十进制:%t%D%n八进制:%t%O%n二进制:%t%B%nASCII:%t%A";

  // Fills the notebook's pages 0, 1 and 2; the bar lives as long as the notebook.
  explicit COutputBar(wxAuiNotebook* book);
  ~COutputBar();

  // The timer's update. Nothing changes while the project is unconfigured (the row keeps what it showed).
  void UpdateRunStatus(bool project_unconfigured, const RunStatusInput& input);
  // The reset: the status row is forgotten (the next update builds it anew), the layer grid loses its
  // rows and the hex dump its data, the notice line goes.
  void Reset();
  // One line under the run-status row (the analysis reached its memory budget); "" hides it.
  void ShowNotice(const std::string& text);
  std::string notice() const;

  // What the packet list shows of its chosen packet.
  void ClearPacketDetail();
  void ShowPacketBytes(const uint8_t* bytes, int count);
  // One row per entry: its text and the index of the row it hangs under (-1: top level; always an
  // earlier row).
  void ShowPacketLayers(const std::vector<std::string>& texts, const std::vector<int>& parents);

  bool has_status_row() const { return has_row_; }
  // The text of a status cell ("" without a row).
  std::string StatusCell(int column) const;
  wxGrid* status_grid() const { return status_; }
  wxDataViewTreeCtrl* layers() const { return layers_; }
  CDumpCtrl* dump() const { return dump_; }
  int layer_row_count() const { return layer_rows_; }

 private:
  void SizeColumns();
  wxGrid* status_;
  wxStaticText* notice_;
  wxDataViewTreeCtrl* layers_;
  CDumpCtrl* dump_;
  RunStatusRow row_{};
  RunRate rate_;
  bool has_row_ = false;
  int layer_rows_ = 0;
};

// The output pane of the main frame (null before it is made).
extern COutputBar* g_output_bar;
