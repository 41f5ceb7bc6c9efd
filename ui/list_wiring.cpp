/*
 * Fills the list windows' global service slots with closures over the main frame. A file-level
 * sink sends packet detail to the output pane, and the engine's hit hooks are created here. After
 * disconnect_list_windows, no service closure refers to the frame, while the sink and the hooks
 * stay alive.
 */
#include "ui/list_wiring.h"

#include <memory>
#include <mutex>

#include "engine/analysis/analysis.h"
#include "engine/names/name_map.h"
#include "ui/dialogs/search_dialog.h"
#include "ui/main_frame.h"
#include "ui/panes/output_bar.h"
#include "ui/panes/workspace_bar.h"
#include "ui/run_control.h"
#include "ui/views/list_views.h"

namespace {

// The output pane as the packet list's detail sink.
class OutputSink : public PacketDetailSink {
 public:
  void ClearPacketDetail() override {
    // Each call checks g_output_bar, so detail sent while there is no output pane is dropped.
    if (g_output_bar) g_output_bar->ClearPacketDetail();
  }
  void ShowPacketBytes(const uint8_t* bytes, int count) override {
    if (g_output_bar) g_output_bar->ShowPacketBytes(bytes, count);
  }
  void ShowPacketLayers(const std::vector<LayerRow>& rows) override {
    // Splits the rows into parallel text and parent vectors; a row's index is its place in both.
    if (!g_output_bar) return;
    std::vector<std::string> texts;
    std::vector<int> parents;
    for (const LayerRow& r : rows) {
      texts.push_back(r.text);
      parents.push_back(r.parent);
    }
    g_output_bar->ShowPacketLayers(texts, parents);
  }
};

// Lives as long as the program, so the pointer stored in s.output stays valid.
OutputSink g_output_sink;
// Replaced on each connect. set_ui_hooks(nullptr) runs first, so the old hooks are no longer
// installed when they are destroyed.
std::unique_ptr<ListHitHooks> g_hooks;

}  // namespace

UiHooks* connect_list_windows(CMainFrame* frame) {
  ListServices& s = g_list_services;
  // The lock covers only the engine lookup, and the frame selects after it is released. MAC
  // lookups use the MAC node map and pane 2; all others use the IP map and pane 1.
  s.find_node = [frame](TreeKind tree, const std::string& text) {
    AnalysisNode* node = nullptr;
    {
      std::lock_guard<std::mutex> lock(analysis_lock());
      if (g_analysis_engine)
        node = g_analysis_engine->FindTreeNode(tree == TreeKind::kMac ? g_mac_node_map : g_ip_node_map, text.c_str());
    }
    return frame->SelectTreeNode(tree == TreeKind::kMac ? 2 : 1, node);
  };
  s.find_protocol_item = [frame](const std::string& text) { return frame->SelectProtocol(text); };
  s.show_not_cached = [frame](const std::string& text) { frame->ShowNotCached(text); };
  s.ask_search_text = [](const std::string& caption, std::string* text) {
    return ask_search_text(nullptr, wxString::FromUTF8(caption.c_str()), text);
  };
  s.refresh_view = [frame] { frame->RefreshView(); };
  s.output = &g_output_sink;
  g_refresh_list_view = refresh_list_view;
  // Clears the packet list and the four statistics lists, then resets each alert list's hits to
  // the current analysis generation.
  g_reset_list_views = [] {
    if (g_frame_view) g_frame_view->Reset();
    for (StatListView* v : {static_cast<StatListView*>(g_overview_view), static_cast<StatListView*>(g_protocol_view),
                            static_cast<StatListView*>(g_mac_view), static_cast<StatListView*>(g_net_view)})
      if (v) v->ShowRows({});
    // Hits made before this reset are dropped from now on.
    uint64_t generation = analysis_generation();
    black_hits().Reset(generation);
    dyn_hits().Reset(generation);
    muma_hits().Reset(generation);
  };
  set_ui_hooks(nullptr);  // the hooks of an earlier frame go before their queue does
  // The hooks queue tree operations on the frame's run control, and the frame drains that queue on
  // its timer.
  g_hooks = std::make_unique<ListHitHooks>(&frame->run_control().tree_ops);
  return g_hooks.get();
}

// ask_search_text, output and the refresh and reset globals are left as they are.
void disconnect_list_windows() {
  ListServices& s = g_list_services;
  s.find_node = nullptr;
  s.find_protocol_item = nullptr;
  s.show_not_cached = nullptr;
  s.refresh_view = nullptr;
}
