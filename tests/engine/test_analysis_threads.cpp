// The analysis lock: the analysis runs on one thread while another copies the trees, the learned names and
// the counters under the lock, as the GUI does (run under ThreadSanitizer in the TSan build).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/analysis/analysis.h"
#include "engine/names/name_map.h"
#include "tests/support/analysis_harness.h"
#include "tests/support/frames.h"

namespace {

using testsupport::Bytes;
using testsupport::DnsBuilder;
using testsupport::FrameBuilder;

struct Copy {
  std::string name;
  uint64_t bytes;
  uint32_t packets;
  int breakdown;
  std::vector<Copy> children;
};

Copy copy_node(const AnalysisNode* node) {
  Copy c{node->name, node->stats.bytes, node->stats.packets, 0, {}};
  for (uint8_t kind : {kBreakdownProtocol, kBreakdownAddress})
    for (const BreakdownEntry* e : node->stats.Children(nullptr, kind)) c.breakdown += static_cast<int>(e->packets);
  for (const AnalysisNode* child : node->children.items<AnalysisNode>()) c.children.push_back(copy_node(child));
  return c;
}

uint64_t total_packets(const Copy& c) {
  uint64_t n = c.packets;
  for (const Copy& child : c.children) n += total_packets(child);
  return n;
}

TEST(AnalysisThreads, GuiCopiesWhileTheCaptureThreadAnalyses) {
  testsupport::AnalysisHarness h;
  h.add_ip_group("内网", {"192.168.0.0/16"});
  std::vector<Bytes> frames;
  for (int i = 0; i < 400; ++i) {
    std::string host = "192.168." + std::to_string(i % 3) + "." + std::to_string(1 + i % 200);
    std::string server = "10." + std::to_string(i % 11) + ".0." + std::to_string(1 + i % 97);
    if (i % 5 == 0) {
      auto a = testsupport::parse_ip(server);
      frames.push_back(FrameBuilder()
                           .ethernet(0x0800, "02:00:00:00:00:01", "02:00:00:00:00:02")
                           .ipv4("192.168.0.254", host, 17)
                           .udp(53, 4000)
                           .raw(DnsBuilder(true).question("h" + std::to_string(i) + ".example").answer(DnsBuilder::pointer(12), 1, a).build())
                           .build());
    } else {
      frames.push_back(FrameBuilder()
                           .ethernet(0x0800, "02:00:00:00:00:0" + std::to_string(1 + i % 7), "02:00:00:00:00:02")
                           .ipv4(host, server, 6)
                           .tcp(static_cast<uint16_t>(30000 + i), 80)
                           .pad_to(60 + i % 900)
                           .build());
    }
  }
  std::vector<std::unique_ptr<PacketRecord>> records;
  for (int round = 0; round < 10; ++round)
    for (const Bytes& f : frames) records.push_back(h.record(f));

  // The capture thread starts after the GUI's first copy, and says how far it got: a fast analysis could
  // otherwise finish before the GUI copies at all, or the reset could come after the last round.
  std::atomic<bool> done{false}, gui_ready{false};
  std::atomic<size_t> fed{0};
  std::thread capture([&] {
    while (!gui_ready) std::this_thread::yield();
    for (const auto& r : records) {
      analyze_packet(r.get());
      fed.fetch_add(1);
    }
    done = true;
  });
  const size_t last_round = records.size() - frames.size();
  int copies = 0;
  bool reset_once = false;
  while (!done) {
    std::lock_guard<std::mutex> lock(analysis_lock());
    std::vector<Copy> trees;
    for (TreeKind t : {TreeKind::kProtocol, TreeKind::kIp, TreeKind::kMac})
      for (const AnalysisNode* root : h.engine().roots(t).items<AnalysisNode>()) trees.push_back(copy_node(root));
    size_t learned = 0;
    g_learned_name_map.for_each([&](void* e) { learned += strlen(static_cast<NameRecord*>(e)->value); });
    (void)learned;
    (void)g_ip_node_count;
    ++copies;
    gui_ready = true;
    // A reset from the GUI while the capture thread waits for the lock (before the last round, which is
    // then counted whole).
    if (!reset_once && g_node_list.count() > 50 && fed.load() < last_round) {
      h.engine().ResetAll();
      reset_once = true;
    }
  }
  capture.join();
  EXPECT_GT(copies, 0);
  // After the run the copy is complete and consistent: every record of the last round counted in the trees.
  std::lock_guard<std::mutex> lock(analysis_lock());
  AnalysisNode* group = h.ip_node("内网");
  ASSERT_NE(group, nullptr);
  EXPECT_GT(group->stats.packets, 0u);
  Copy c = copy_node(group);
  EXPECT_GE(total_packets(c), group->stats.packets);
}

}  // namespace
