// The interface through which the analysis reports to the user interface.
//
// The analysis runs on the capture or replay thread and never touches a window. Every tree operation and
// every alert hit is handed to the installed hooks, stamped with the reset generation of the analysis
// engine: the GUI's implementation queues them in order and drops an operation whose generation is older
// than the current one (its nodes were freed by the reset). Tree operations are made while the analysis
// lock is held; hits of the high-speed road are made under the blacklist lock only. Implementations must
// therefore never block on the GUI thread. Texts passed to a hook are valid only during the call (copy them
// into the queued operation).
#pragma once

#include <cstdint>

struct AnalysisNode;

enum class TreeKind : uint8_t { kProtocol = 0, kIp = 1, kMac = 2 };

// Tree images: indexes into the tree panes' image list.
constexpr int kImageMac = 0;
constexpr int kImageProtocol = 1;
constexpr int kImageGroup = 2;
constexpr int kImageIp = 3;

class UiHooks {
 public:
  virtual ~UiHooks() = default;

  // A new item as the last child of the parent's item (parent null: top level); its data is the node.
  virtual void NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                           const char* label, int image) = 0;
  // Opens the node's item (after a child was added).
  virtual void ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) = 0;
  virtual void RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) = 0;

  // Blacklist list: local address and port, listed address (or ""), listed address or domain, time, level.
  virtual void AddBlackHit(uint64_t generation, const char* address, uint16_t port, const char* listed_address,
                           const char* name, uint32_t time_sec, int level) = 0;
  // Dynamic-domain list (dynamic domains and DNS attacks): address, port, resolved address (or ""), name,
  // description, time.
  virtual void AddDynHit(uint64_t generation, const char* address, uint16_t port, const char* resolved,
                         const char* name, const char* description, uint32_t time_sec) = 0;
  // Trojan-signature list: both parties, the signature's name, time.
  virtual void AddMumaHit(uint64_t generation, const char* src_addr, uint16_t src_port, const char* dst_addr,
                          uint16_t dst_port, const char* name, uint32_t time_sec) = 0;

  // The replay thread counted another packet of the file it replays.
  virtual void ReplayedPackets(uint64_t count) = 0;

  // One line for the output pane from the analysis (made under the analysis lock): its memory budget was
  // reached. Said once per reset generation.
  virtual void AnalysisNotice(uint64_t generation, const char* text) {
    (void)generation;
    (void)text;
  }
};

// Hooks that drop everything (the default until the GUI installs its own).
class NullUiHooks final : public UiHooks {
 public:
  void NewTreeNode(uint64_t, TreeKind, AnalysisNode*, AnalysisNode*, const char*, int) override {}
  void ExpandNode(uint64_t, TreeKind, AnalysisNode*) override {}
  void RelabelNode(uint64_t, TreeKind, AnalysisNode*, const char*) override {}
  void AddBlackHit(uint64_t, const char*, uint16_t, const char*, const char*, uint32_t, int) override {}
  void AddDynHit(uint64_t, const char*, uint16_t, const char*, const char*, const char*, uint32_t) override {}
  void AddMumaHit(uint64_t, const char*, uint16_t, const char*, uint16_t, const char*, uint32_t) override {}
  void ReplayedPackets(uint64_t) override {}
};

// Installs the hooks (null: the dropping hooks). Install before any capture or replay starts; the object
// must outlive every engine thread that may call it.
void set_ui_hooks(UiHooks* hooks);
UiHooks& ui_hooks();

// The generation the hooks are stamped with: it grows at every reset of the analysis trees.
uint64_t analysis_generation();
// Starts the next generation (the analysis engine, at every reset of its trees).
void advance_analysis_generation();
