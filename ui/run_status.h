// The run-status row of the output pane: nine cells computed from the project and the engine's counters.
// Plain rules without windows, so they can be tested alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct RunStatusInput {
  std::string name;    // the project's name
  std::string number;  // the project's number
  int32_t duration = 0;           // seconds; 0: the run lasts until it is stopped
  bool run_in_progress = false;   // the project's start time is set
  int64_t elapsed_seconds = 0;    // since the run started (steady clock)
  uint32_t captured = 0;          // packets the capture library received (0 without a live capture)
  uint32_t packet_count = 0;      // packets the engine processed
  uint64_t wire_bytes = 0;
  int32_t ip_nodes = 0;
  int32_t ip_node_limit = 0;
  int32_t protocol_nodes = 0;
  int64_t now_seconds = 0;        // steady seconds, for the rate
};

// The reference of the rate cell; survives resets of the statistics.
struct RunRate {
  uint64_t reference_total = 0;
  int64_t reference_time = 0;
};

constexpr int kRunStatusColumns = 9;
using RunStatusRow = std::array<std::string, kRunStatusColumns>;

// Column captions and nominal widths.
extern const char* const kRunStatusCaptions[kRunStatusColumns];
extern const int kRunStatusWidths[kRunStatusColumns];

// Widths of the nine columns for a grid of this width: in proportion to the nominal widths, except that
// the first column (the project's name with the progress of a timed run) is never narrower than
// first_min; the other columns share what is left in proportion. Their sum is the width.
std::array<int, kRunStatusColumns> run_status_column_widths(int width, int first_min);

// Writes the nine cells into the row. The rate cell (5) is left as it was when less than a second passed
// since the last measurement.
void fill_run_status(const RunStatusInput& in, RunRate* rate, RunStatusRow* row);
