// The statistics list windows as the operator sees them: the real list windows in a frame on the display
// (run it under Xvfb: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_stat_lists), over the real
// engine fed with hosts of their own MAC address each. For each list and size: "show" is a refresh into
// an empty window, "refresh" a refresh of the list already shown; both are timed from the call until the
// rows are built (over as many turns of the event loop as the build takes) and the window has painted
// them. Meanwhile a thread takes the analysis lock in a loop as the capture thread does and records its
// longest wait. Last, 实时流量 with 1,000,000 addresses under the auto-refresh (once a second, as the main
// timer does it) while the pointer clicks a row every 300 ms: how long a click takes to be answered (its
// selection notice) and the longest gap of a 5 ms timer.
//
// Not included: the tree panes (their items are not made here: no tree operations are taken), the
// capture itself (frames are handed to the analysis directly), a window manager.
#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/base/lock_wait.h"
#include "engine/base/ui_hooks.h"
#include "engine/capture/intake.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"
#include "ui/grids/virtual_tree_grid.h"
#include "ui/list_windows.h"
#include "ui/views/list_views.h"
#include "ui/views/list_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::unique_ptr<wxEventLoop> g_loop;

// Handles what is waiting: window events, the turns of a build asked for with CallAfter, and idle work.
void pump() {
  for (int i = 0; i < 4; ++i) {
    while (g_loop->Pending()) g_loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    g_loop->ProcessIdle();
  }
}

void pump_for(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A thread that takes the analysis lock in a loop as the capture thread does (counted while it waits),
// holds it for a moment and records its longest wait.
struct CaptureLoad {
  std::atomic<bool> run{true};
  std::atomic<int64_t> max_wait_us{0};
  std::thread thread;
  CaptureLoad() {
    thread = std::thread([this] {
      while (run.load()) {
        const auto t0 = Clock::now();
        {
          auto guard = lock_counting_wait(analysis_lock(), analysis_lock_waiting());
          const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
          if (us > max_wait_us.load()) max_wait_us = us;
          std::this_thread::sleep_for(std::chrono::microseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  ~CaptureLoad() {
    run = false;
    thread.join();
  }
};

// The engine fed with hosts 10.a.b.c, each behind a MAC address of its own, each sending to one server
// behind a gateway MAC. The traffic list has a row per host (and the server); the endpoint list of the
// "Ethernet" node a MAC row per host with its address as a sub-row.
struct World {
  testsupport::AnalysisHarness harness;
  int hosts = 0;
  World() {
    set_ui_hooks(nullptr);  // no tree operations are kept
    allocate_packet_ring(4096);
    reset_packet_ring_and_counters();
  }
  void GrowTo(int count) {
    char ip[24], mac[24];
    for (; hosts < count; ++hosts) {
      const int i = hosts + 1;
      std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
      std::snprintf(mac, sizeof mac, "02:10:%02x:%02x:%02x:%02x", (i >> 24) & 0xFF, (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                    i & 0xFF);
      const std::vector<uint8_t> frame = testsupport::FrameBuilder()
                                             .ethernet(0x0800, mac, "02:ff:00:00:00:01")
                                             .ipv4(ip, "172.16.0.1", 17)
                                             .udp(40000, 53)
                                             .text("query")
                                             .build();
      auto record = harness.record(frame, static_cast<uint32_t>(frame.size()));
      PacketRecord* slot = enter_ring_and_count(*record);
      if (slot) harness.feed(*slot);
    }
  }
  AnalysisNode* Ethernet() {
    std::lock_guard<std::mutex> guard(analysis_lock());
    settle_counts();
    return find_ethernet_node();
  }
};

struct Bench {
  wxFrame* frame = nullptr;
  wxAuiNotebook* book = nullptr;

  void Make() {
    frame = new wxFrame(nullptr, wxID_ANY, wxS("bench"), wxPoint(0, 0), wxSize(1200, 900));
    book = new wxAuiNotebook(frame, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book, 1, wxEXPAND);
    frame->SetSizer(sizer);
    for (int n = 0; n < kListWindowCount; ++n)
      book->AddPage(new ListWindow(book, n), wxString::FromUTF8(kListWindows[n].title), n == 0);
    frame->Show();
    frame->Layout();
    pump_for(800);
  }

  // One refresh until its rows are painted; ms.
  static double TimeRefresh(StatListView* view, int type, const AnalysisNode* node) {
    const auto t0 = Clock::now();
    refresh_list_view(type, node);
    while (view->building()) pump();
    view->grid()->Refresh();
    view->grid()->Update();
    pump();
    return ms_since(t0);
  }

  struct Figures {
    double show, refresh, wait;
    size_t rows;
  };
  Figures Measure(int page, StatListView* view, int type, const AnalysisNode* node) {
    book->SetSelection(static_cast<size_t>(page));
    pump_for(100);
    CaptureLoad load;
    std::vector<double> shows, refreshes;
    for (int round = 0; round < 3; ++round) {
      view->ShowRows({});
      pump_for(50);
      shows.push_back(TimeRefresh(view, type, node));
      pump_for(50);
      refreshes.push_back(TimeRefresh(view, type, node));
      pump_for(50);
    }
    std::sort(shows.begin(), shows.end());
    std::sort(refreshes.begin(), refreshes.end());
    return {shows[1], refreshes[1], load.max_wait_us.load() / 1000.0, view->list().size()};
  }
};

void print_row(const char* list, const char* shape, const Bench::Figures& f) {
  std::printf("| %s | %s | %zu | %.0f ms | %.0f ms | %.1f ms |\n", list, shape, f.rows, f.show, f.refresh, f.wait);
  std::fflush(stdout);
}

// 实时流量 with the auto-refresh on: clicks on a row every 300 ms for `seconds`, each answered when the
// grid gives its selection notice.
void measure_clicks(Bench& bench, int seconds) {
  bench.book->SetSelection(4);
  pump_for(200);
  refresh_list_view(VIEW_TRAFFIC, nullptr);
  while (g_net_view->building()) pump();
  pump_for(300);
  const long rss = rss_kib();
  VirtualTreeGrid* grid = g_net_view->grid();
  std::vector<double> latencies;
  Clock::time_point clicked{};
  bool waiting = false;
  grid->on_selection_changed = [&](int) {
    if (waiting) latencies.push_back(ms_since(clicked));
    waiting = false;
  };
  CaptureLoad load;
  double longest_gap = 0;
  auto last_tick = Clock::now();
  wxTimer gap_timer, refresh_timer, click_timer;
  gap_timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    longest_gap = std::max(longest_gap, ms_since(last_tick));
    last_tick = Clock::now();
  });
  int refreshes = 0;
  refresh_timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++refreshes;
    refresh_list_view(VIEW_TRAFFIC, nullptr);  // what the main timer's auto-refresh does for this list
  });
  wxUIActionSimulator sim;
  int clicks = 0, missed = 0;
  click_timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (waiting) ++missed;  // the last click not answered yet
    const int row = 1 + clicks % 8;
    const wxRect cell = grid->CellToRect(grid->GetFirstFullyVisibleRow() + row, 1);
    const wxPoint at = grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetPosition()) +
                                                              wxPoint(cell.width / 2, cell.height / 2));
    sim.MouseMove(at);
    clicked = Clock::now();
    waiting = true;
    sim.MouseClick();
    ++clicks;
  });
  gap_timer.Start(5);
  refresh_timer.Start(1000);
  click_timer.Start(300);
  pump_for(seconds * 1000);
  click_timer.Stop();
  refresh_timer.Stop();
  gap_timer.Stop();
  pump_for(500);
  grid->on_selection_changed = nullptr;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  std::printf("\n实时流量, %zu rows, auto-refresh once a second for %d s (%d refreshes asked), a click every 300 ms:\n",
              g_net_view->list().size(), seconds, refreshes);
  std::printf("  clicks %d, answered %zu, answered before the next click %d; answer median %.0f ms, 90%% %.0f ms, "
              "longest %.0f ms\n",
              clicks, latencies.size(), clicks - missed, at(0.5), at(0.9), latencies.empty() ? 0.0 : latencies.back());
  std::printf("  longest gap of a 5 ms timer %.0f ms; capture thread's longest wait for the lock %.1f ms\n",
              longest_gap, load.max_wait_us.load() / 1000.0);
  std::printf("  rows held by the list: %.1f MiB; process RSS %.0f MiB\n", g_net_view->list().memory() / 1048576.0,
              rss / 1024.0);
}

}  // namespace

// QUARVEX_BENCH_HOSTS=<n> sets the addresses of the auto-refresh part (default 1,000,000; 0 leaves it out),
// QUARVEX_BENCH_CLICK_SECONDS=<n> how long it clicks.
int main(int argc, char** argv) {
  wxApp::SetInstance(new wxApp);
  int wx_argc = 1;
  if (argc < 1 || !wxEntryStart(wx_argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "no display (run under xvfb-run)\n");
    return 1;
  }
  g_loop = std::make_unique<wxEventLoop>();
  wxEventLoopActivator activate(g_loop.get());
  const char* hosts = std::getenv("QUARVEX_BENCH_HOSTS");
  const char* seconds = std::getenv("QUARVEX_BENCH_CLICK_SECONDS");
  const int big = hosts ? std::atoi(hosts) : 1000000;
  const int click_seconds = seconds ? std::atoi(seconds) : 15;
  {
    World world;
    Bench bench;
    bench.Make();
    std::printf("| list | rows of | rows | show | refresh | capture thread's longest wait |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // Endpoint rows with sub-rows: 2 per host; traffic rows flat: 1 per host.
    struct Stage {
      int hosts;
      bool endpoints, traffic;
    } stages[] = {{5000, true, false},  {10000, false, true}, {25000, true, false},
                  {50000, false, true}, {100000, true, false}, {200000, false, true}};
    for (const Stage& s : stages) {
      world.GrowTo(s.hosts);
      AnalysisNode* ethernet = world.Ethernet();
      if (s.endpoints)
        print_row("物理端点 of Ethernet", "MAC rows, each with an address sub-row",
                  bench.Measure(1, g_mac_view, VIEW_ENDPOINTS, ethernet));
      if (s.traffic) print_row("实时流量", "flat", bench.Measure(4, g_net_view, VIEW_TRAFFIC, nullptr));
    }
    AnalysisNode* ethernet = world.Ethernet();
    print_row("网络协议 of Ethernet", "protocol levels", bench.Measure(2, g_protocol_view, VIEW_PROTOCOLS, ethernet));
    print_row("数据统计 of Ethernet", "overview", bench.Measure(0, g_overview_view, VIEW_OVERVIEW, ethernet));
    if (big > 0) {
      const auto t0 = Clock::now();
      world.GrowTo(big);
      std::printf("\n(%d hosts fed in %.1f s)\n\n", big, ms_since(t0) / 1000);
      print_row("实时流量", "flat", bench.Measure(4, g_net_view, VIEW_TRAFFIC, nullptr));
      measure_clicks(bench, click_seconds);
    }
    bench.frame->Destroy();
    pump_for(200);
  }
  free_packet_ring();
  g_loop.reset();
  wxEntryCleanup();
  return 0;
}
