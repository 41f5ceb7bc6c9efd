// Rules of the run control without a display: the run-status cells, the refresh dispatch and the test
// of a capture that never opened its adapter.
#include <gtest/gtest.h>

#include "ui/list_windows.h"
#include "ui/run_control.h"
#include "ui/run_status.h"

namespace {

RunStatusInput base_input() {
  RunStatusInput in;
  in.name = "办公网";
  in.number = "P-7";
  in.ip_node_limit = 1000;
  in.now_seconds = 5000;
  return in;
}

TEST(RunStatus, NameCellShowsTheProgressOfATimedRun) {
  struct Case {
    int32_t duration;
    bool running;
    int64_t elapsed;
    const char* cell;
  } cases[] = {
      {600, true, 300, "办公网(进度:300/600秒)"},
      {600, true, 599, "办公网(进度:599/600秒)"},
      {600, true, 600, "办公网(已完成)"},
      {600, true, 900, "办公网(已完成)"},
      {600, false, 300, "办公网"},  // stopped: the name alone
      {0, true, 300, "办公网"},     // no duration: the run lasts until stopped
  };
  for (const Case& c : cases) {
    RunStatusInput in = base_input();
    in.duration = c.duration;
    in.run_in_progress = c.running;
    in.elapsed_seconds = c.elapsed;
    RunRate rate;
    RunStatusRow row;
    fill_run_status(in, &rate, &row);
    EXPECT_EQ(row[0], c.cell) << c.duration << " " << c.elapsed;
    EXPECT_EQ(row[1], "SN:P-7");
    EXPECT_EQ(row[6], "无");
  }
}

TEST(RunStatus, CaptureAndProcessedCounts) {
  struct Case {
    uint32_t captured, processed;
    const char *cell2, *cell3;
  } cases[] = {
      {70000, 10000, "70,000", "10,000"},  // the driver 60000 ahead: cell 3 the analysis count
      {10010, 10000, "10,010", "10,010"},  // 10 ahead: both the driver's count
      {0, 1234, "1,234", "1,234"},         // no live capture (replay): the engine's count twice
      {5, 4294967295u, "5", "5"},          // the difference taken as unsigned 32 bits wraps below 50000
      // The helper's figure a moment behind the processed count: never less captured than processed.
      {21812, 22337, "22,337", "22,337"},
      {9999, 10000, "10,000", "10,000"},
      {4294967290u, 3, "3", "3"},          // behind across the wrap of the processed count
  };
  for (const Case& c : cases) {
    RunStatusInput in = base_input();
    in.captured = c.captured;
    in.packet_count = c.processed;
    RunRate rate;
    RunStatusRow row;
    fill_run_status(in, &rate, &row);
    EXPECT_EQ(row[2], c.cell2) << c.captured << "/" << c.processed;
    EXPECT_EQ(row[3], c.cell3) << c.captured << "/" << c.processed;
  }
}

TEST(RunStatus, NodeCountsAndTrafficTotal) {
  RunStatusInput in = base_input();
  in.ip_nodes = 1500;  // above the project's limit: shown as the limit
  in.protocol_nodes = 42;
  in.wire_bytes = 1048577;
  RunRate rate;
  RunStatusRow row;
  fill_run_status(in, &rate, &row);
  EXPECT_EQ(row[7], "1,000");
  EXPECT_EQ(row[8], "42");
  EXPECT_EQ(row[4], "1.000(M)");
}

TEST(RunStatus, RateIsMeasuredOncePerSecondAndRestartsAfterAReset) {
  RunRate rate;
  RunStatusRow row;
  RunStatusInput in = base_input();
  struct Step {
    int64_t now;
    uint64_t total;
    const char* rate_cell;
  } steps[] = {
      {100, 0, "0字节"},          // nothing counted yet: no reference
      {101, 2048, "0字节"},       // first reference taken
      {101, 4096, "0字节"},       // same second: the cell stays
      {103, 6144, "2.000(K)"},    // (6144 - 2048) / 2
      {104, 1024, "0字节"},       // totals reset below the reference: a new one
      {105, 1024 + 3 * 1024 * 1024, "3.000(M)"},
  };
  for (const Step& s : steps) {
    in.now_seconds = s.now;
    in.wire_bytes = s.total;
    fill_run_status(in, &rate, &row);
    EXPECT_EQ(row[5], s.rate_cell) << "at " << s.now;
  }
}

TEST(RefreshView, WhichListsARefreshReaches) {
  struct Case {
    int view_type;
    bool selected;
    bool refreshed;
  } cases[] = {
      {VIEW_TRAFFIC, false, true},    {VIEW_TRAFFIC, true, true},       {VIEW_BLACKLIST, true, false},
      {VIEW_DYNDOMAIN, true, false},  {VIEW_OVERVIEW, false, false},    {VIEW_OVERVIEW, true, true},
      {VIEW_PROTOCOLS, true, true},   {VIEW_ENDPOINTS, true, true},     {VIEW_PACKETS, true, true},
      {VIEW_PACKETS, false, false},   {5, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_applies(c.view_type, c.selected), c.refreshed) << c.view_type;
}

TEST(CaptureStart, ARunThatNeverOpenedItsAdapterFailsAfterTheGrace) {
  using std::chrono::seconds;
  struct Case {
    bool done, live;
    int messages;
    int waited;
    bool failed;
  } cases[] = {
      {false, false, 0, 10, false},  // the service thread has not started it yet
      {true, true, 0, 10, false},    // the adapter opened
      {true, false, 1, 10, false},   // the operator still reads the reason
      {true, false, 0, 1, false},    // within the grace
      {true, false, 0, 2, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture_open_failed(c.done, c.live, c.messages, seconds(c.waited)), c.failed) << c.waited;
}

}  // namespace

namespace {

TEST(RunStatus, FirstColumnKeepsRoomForItsTextTheOthersShareTheRest) {
  struct Case {
    int width;
    int first_min;
    int first;  // expected width of the first column
  } cases[] = {
      {1030, 0, 100},     // nominal proportions: 100 of 1030
      {1030, 60, 100},    // the text fits already
      {1030, 180, 180},   // "未命名(进度:24/600秒)" needs more than its share
      {150, 400, 150},    // never wider than the grid
      {0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.first_min));
    const auto w = run_status_column_widths(c.width, c.first_min);
    EXPECT_EQ(w[0], c.first);
    int sum = 0;
    for (int x : w) sum += x;
    EXPECT_EQ(sum, c.width);
    if (c.width > 0 && c.first < c.width) {
      // The others keep their proportions (the second nominal 140, the third 120).
      EXPECT_NEAR(w[1] * 120.0 / 140.0, w[2], 1.0);
    }
  }
}

}  // namespace
