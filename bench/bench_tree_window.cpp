// The tree panes of the real window while a flood of new hosts goes through the intake, and the searches
// among them afterwards. Runs the program's main frame on the display it is given (xvfb-run), its own
// timers applying the tree operations as in the program.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_tree_window [hosts] [--own-macs] [--rate N]
//
// hosts (default 1,000,000) new external addresses, each in one UDP frame from one of 200 LAN hosts,
// spread over 200 places of an IP-location database (100 domestic provinces with 30 areas, 100 foreign
// countries): the IP tree holds them below two location levels. The frames come through the gateway's MAC,
// so the MAC tree holds them below that one MAC item; with --own-macs each address comes from a MAC of its
// own, so the MAC tree holds a top-level item per address. --rate: frames a second (default: as fast as
// the intake takes them). --busy N: the window is kept busy for the first N ms of the flood, so that the
// queue of tree operations overflows and the trees are made whole from the engine's.
//
// Printed: the feed's rate; the time from the first frame until every node of the engine's trees has its
// item; the window's resident memory then (and its peak); how long a click waited for the window and how
// long its selection took, sampled every 200 ms meanwhile; then each search for an address (IP, MAC, an
// alert list's find) and for a protocol, with the 数据统计 list and with the packet list active, and the
// refresh of the active list alone.
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filehistory.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/stats_tree.h"
#include "engine/base/analysis_memory.h"
#include "engine/base/messages.h"
#include "engine/capture/intake.h"
#include "engine/capture/service_thread.h"
#include "engine/names/ip_location.h"
#include "engine/project/project.h"
#include "tests/gui/gui_test.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"
#include "ui/command_ids.h"
#include "ui/dialogs/search_dialog.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/panes/workspace_bar.h"
#include "ui/run_control.h"
#include "ui/startup.h"
#include "ui/views/list_views.h"

namespace gui_test {
void InstallHooks();  // message boxes answered at once and recorded (tests/gui)
}

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void pump() {
  wxTheApp->ProcessPendingEvents();
  wxYield();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The i-th external address: first number 1..200 (its place), the rest counting up.
std::string external(int i) {
  const int place = i % 200;
  const int n = i / 200;
  return std::to_string(place + 1) + "." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) +
         "." + std::to_string(n % 256);
}

std::string mac_of(int i) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "06:%02x:%02x:%02x:%02x:%02x", i >> 24 & 0xff, i >> 16 & 0xff, i >> 8 & 0xff,
                i & 0xff, 0x5a);
  return mac;
}

testsupport::Bytes frame_of(int i, bool own_macs) {
  const std::string lan = "192.168.1." + std::to_string(1 + i % 200);
  const std::string src_mac = own_macs ? mac_of(i) : "02:00:00:00:00:fe";
  return testsupport::FrameBuilder()
      .ethernet(0x0800, src_mac, "02:00:00:01:00:" + std::to_string(10 + i % 80))
      .ipv4(external(i), lan, 17)
      .udp(static_cast<uint16_t>(1024 + i % 60000), 53535)
      .text("x")
      .build();
}

std::string write_places(const std::filesystem::path& dir) {
  std::vector<IpLocationEntry> entries;
  for (int place = 1; place <= 200; ++place) {
    IpLocationEntry e;
    e.start = static_cast<uint32_t>(place) << 24;
    e.end = e.start | 0xFFFFFF;
    e.country = place <= 100 ? "中国" : "^国家" + std::to_string(place % 100);
    e.area = place <= 100 ? "省" + std::to_string(place) : "";
    entries.push_back(e);
  }
  std::vector<uint8_t> bytes;
  build_ip_database(entries, &bytes);
  const std::filesystem::path path = dir / "places.dat";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path.string();
}

struct Samples {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
};

// Whether every node of the engine's trees has its item (the window's side: nothing waits to be applied).
bool all_items_shown(CMainFrame* frame) {
  RunControl& run = frame->run_control();
  if (run.tree_ops.pending() != 0 || run.backlog_next < run.backlog.size() || run.tree_repair.active() ||
      run.tree_ops.Overflowed(analysis_generation()) != 0)
    return false;
  std::lock_guard<std::mutex> lock(analysis_lock());
  for (int32_t i = g_node_list.count() - 1; i >= 0; --i)
    if (!g_node_list.at(i)->tree_item) return false;
  return true;
}

struct SearchResult {
  double ms;
  bool found;  // no "not found" box
};
// A search command as the operator gives it, the search dialog answered with the text at once.
SearchResult timed_search(CMainFrame* frame, int command, const std::string& text) {
  CSearchDlg::test_show = [text](CSearchDlg& d) {
    d.edit()->ChangeValue(wxString::FromUTF8(text.c_str()));
    d.OnOK();
    return d.GetReturnCode();
  };
  gui_test::ClearMessageBoxes();
  const auto t0 = Clock::now();
  frame->RunCommand(command);
  return {ms_since(t0), gui_test::MessageBoxes().empty()};
}

// The rows a tree shows (every parent open), scrolled into view or not.
size_t shown_rows(const wxTreeCtrl* tree, const wxTreeItemId& item) {
  size_t rows = 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
    rows += 1 + (tree->IsExpanded(c) ? shown_rows(tree, c) : 0);
  return rows;
}

}  // namespace

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    gui_test::InstallHooks();
    return true;
  }
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  int hosts = 1000000;
  bool own_macs = false;
  double rate = 0;
  int busy_ms = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--own-macs") == 0)
      own_macs = true;
    else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
      rate = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc)
      busy_ms = std::atoi(argv[++i]);
    else
      hosts = std::atoi(argv[i]);
  }
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the window system (run under xvfb-run -a)\n");
    return 2;
  }
  testsupport::TempDir dir;
  testsupport::ScopedInstallDir install(dir);
  setenv("WIRESHARK_CONFIG_DIR", (dir.path() / "wireshark").c_str(), 1);
  allocate_packet_ring(100000);
  reset_packet_ring_and_counters();
  g_project = create_project();
  std::strcpy(g_project->name, "bench");
  std::strcpy(g_project->number, "B-1");
  g_project->realtime_analysis = 1;
  g_project->unconfigured = 0;
  g_project->ip_node_limit = 2 * hosts + 1000;
  open_ip_database(write_places(dir.path()).c_str());
  install_engine_message_handler();
  g_service_thread = new CServiceThread;
  g_service_thread->Create(true, false);
  wxFileConfig config(wxS("Quarvex"), wxS("KESTRAVOL"), wxString::FromUTF8((dir.path() / "q.conf").c_str()),
                      wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxFileHistory history(4, cmd::kRecentFirst);
  auto* frame = new CMainFrame(&config, &history, default_frame_services(),
                               {install.conf() / "system.cfg", install.conf() / "tooltips.cfg",
                                install.conf() / "configbutton.cfg"});
  frame->CreateListWindows();
  frame->ActivateChildWindow(0);
  frame->SetSize(wxSize(1200, 800));
  frame->Show();
  for (auto t0 = Clock::now(); !frame->IsShownOnScreen() && ms_since(t0) < 10000;) pump();
  const long rss_before = status_kib("VmRSS:");

  // The flood, and a click every 200 ms meanwhile: how long it waits for the window, how long its
  // selection of an address item takes.
  std::printf("%d new hosts%s%s%s\n", hosts, own_macs ? ", each behind its own MAC" : ", behind one gateway MAC",
              rate > 0 ? (", " + std::to_string(static_cast<long>(rate)) + " frames/s").c_str() : "",
              busy_ms > 0 ? (", the window busy for the first " + std::to_string(busy_ms) + " ms").c_str() : "");
  std::atomic<bool> fed{false};
  std::atomic<int> fed_count{0};
  const auto start = Clock::now();
  double feed_ms = 0;
  double longest_packet_ms = 0;  // the analysis lock is held that long (a table of the engine growing)
  int longest_packet_at = 0;
  // The window busy elsewhere (a list being built, say) while the first frames arrive.
  if (busy_ms > 0) wxTheApp->CallAfter([busy_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(busy_ms)); });
  std::thread feeder([&] {
    for (int i = 0; i < hosts; ++i) {
      const testsupport::Bytes f = frame_of(i, own_macs);
      CaptureHeader header{1700000000 + static_cast<uint32_t>(i / 100000), 0, static_cast<uint32_t>(f.size()),
                           static_cast<uint32_t>(f.size())};
      const auto t0 = Clock::now();
      handle_captured_packet(nullptr, &header, f.data());
      const double took = ms_since(t0);
      if (took > longest_packet_ms) {
        longest_packet_ms = took;
        longest_packet_at = i;
      }
      fed_count.store(i + 1, std::memory_order_relaxed);
      if (rate > 0) {
        const auto due = start + std::chrono::duration<double>((i + 1) / rate);
        if (Clock::now() < due) std::this_thread::sleep_until(due);
      }
    }
    feed_ms = ms_since(start);
    fed = true;
  });
  Samples waits, selections;
  std::atomic<bool> probing{true};
  // Once, with 60 % of the hosts fed: 搜索IP地址 of the address fed last (its item may wait to be made).
  double flood_search_ms = -1;
  bool flood_search_found = false;
  bool flood_search_asked = false;
  std::thread prober([&] {
    while (probing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!flood_search_asked && fed_count.load() >= hosts / 10 * 6 && !fed) {
        flood_search_asked = true;
        const std::string text = external(fed_count.load() - 1);
        wxTheApp->CallAfter([&, text] {
          const SearchResult result = timed_search(frame, cmd::kSearchIp, text);
          flood_search_ms = result.ms;
          flood_search_found = result.found;
        });
      }
      const auto asked = Clock::now();
      if (ms_since(start) < busy_ms) continue;  // a click then waits for the busy window, as it would
      const int known = fed_count.load() / 2;
      wxTheApp->CallAfter([&, asked, known] {
        waits.add(ms_since(asked));
        if (std::getenv("BENCH_TRACE") && waits.values.back() > 300)
          std::printf("  (a click at %.0f ms waited %.0f ms; monotonic %.3f s)\n",
                      std::chrono::duration<double, std::milli>(asked - start).count(), waits.values.back(),
                      std::chrono::duration<double>(asked.time_since_epoch()).count());
        const auto t0 = Clock::now();
        AnalysisNode* node = nullptr;
        {
          std::lock_guard<std::mutex> lock(analysis_lock());
          if (g_analysis_engine) node = g_analysis_engine->FindTreeNode(g_ip_node_map, external(known).c_str());
        }
        if (node && node->tree_item) {
          frame->workspace_bar(1)->tree()->SelectItem(wxTreeItemId(node->tree_item));
          selections.add(ms_since(t0));
        }
      });
    }
  });
  double shown_ms = -1;
  while (shown_ms < 0) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fed && all_items_shown(frame)) shown_ms = ms_since(start);
    if (ms_since(start) > 30 * 60 * 1000.0) break;
  }
  probing = false;
  prober.join();
  feeder.join();
  for (int i = 0; i < 20; ++i) pump();
  int32_t nodes = 0;
  {
    std::lock_guard<std::mutex> lock(analysis_lock());
    nodes = g_node_list.count();
  }
  std::printf("fed in %.0f ms (%.0f frames/s); %d nodes\n", feed_ms, hosts / feed_ms * 1000, nodes);
  std::printf("the longest packet (analysis lock held): %.1f ms, the %d-th\n", longest_packet_ms, longest_packet_at);
  std::printf("every node with its item after %.0f ms; operations not queued (trees repaired): %llu\n", shown_ms,
              static_cast<unsigned long long>(frame->run_control().tree_ops.dropped()));
  std::printf("window RSS %ld MiB (%ld MiB before the flood), peak %ld MiB\n", status_kib("VmRSS:") / 1024,
              rss_before / 1024, status_kib("VmHWM:") / 1024);
  std::printf("analysis memory %lld MiB; budget reached: %s\n",
              static_cast<long long>(analysis_memory_used() >> 20),
              analysis_memory_reached() ? "yes (no more nodes made)" : "no");
  if (flood_search_ms >= 0)
    std::printf("搜索IP地址 of the address fed last, during the flood: %.1f ms (%s)\n", flood_search_ms,
                flood_search_found ? "found" : "NOT FOUND");
  std::printf("a click meanwhile: waited median %.1f ms, max %.1f ms (%zu clicks); its selection median %.1f ms, "
              "max %.1f ms\n",
              waits.median(), waits.max(), waits.values.size(), selections.median(), selections.max());
  std::printf("rows shown at the end (the clicks opened their addresses' places): IP tree %zu, MAC tree %zu\n",
              shown_rows(frame->workspace_bar(1)->tree(), frame->workspace_bar(1)->tree()->GetRootItem()),
              shown_rows(frame->workspace_bar(2)->tree(), frame->workspace_bar(2)->tree()->GetRootItem()));

  // Searches: the last address, one from the middle, the last MAC (with --own-macs) or the gateway's.
  struct Search {
    const char* what;
    int command;
    std::string text;
  };
  const std::vector<Search> searches = {
      {"搜索IP地址, the last address", cmd::kSearchIp, external(hosts - 1)},
      {"搜索IP地址, an address of the middle", cmd::kSearchIp, external(hosts / 2)},
      {"搜索MAC地址", cmd::kSearchMac, own_macs ? mac_of(hosts - 1) : "02:00:00:00:00:fe"},
      {"搜索协议 udp", cmd::kSearchProtocol, "udp"},
  };
  for (int list : {0, 3}) {
    frame->ActivateChildWindow(list);
    for (int i = 0; i < 20; ++i) pump();
    std::printf("with list window %d active:\n", list);
    for (const Search& s : searches) {
      const SearchResult result = timed_search(frame, s.command, s.text);
      std::printf("  %-40s %8.1f ms  (%s)\n", s.what, result.ms, result.found ? "found" : "NOT FOUND");
      for (int i = 0; i < 5; ++i) pump();
    }
    const auto t0 = Clock::now();
    const bool found = g_list_services.find_node && g_list_services.find_node(TreeKind::kIp, external(hosts - 3));
    std::printf("  %-40s %8.1f ms  (%s)\n", "an alert list's find of an address", ms_since(t0),
                found ? "found" : "NOT FOUND");
    const auto t1 = Clock::now();
    frame->RefreshView();
    std::printf("  %-40s %8.1f ms\n", "the active list's refresh alone", ms_since(t1));
  }
  CSearchDlg::test_show = nullptr;

  frame->run_control().refresh_enabled = false;
  wxTheApp->ExitMainLoop();
  std::fflush(stdout);
  // The window, the engine and the service thread go with the process.
  std::_Exit(0);
}
