// The GUI side of the engine's tree operations: the capture or replay thread queues them here (never
// waiting for the GUI), and the GUI thread takes them in order and applies them to the three tree panes.
// Each operation carries the reset generation it was made in; the GUI drops operations of an older
// generation, whose nodes were freed by the reset. Floods are coalesced: a relabel replaces the label of
// a relabel of the same node still waiting, and an expand already waiting is not queued twice, so the
// queue holds at most a few operations per node.
//
// The queue holds at most kMaxPending operations. An operation that does not fit marks its tree as
// overflowed (for its generation): from then on the tree's operations are not queued, only the nodes
// whose items were to be expanded are kept (one entry per node), until the GUI has made the tree's items
// whole again from the engine's tree (TreeRepair) and ends the overflow. So no node goes without its item,
// and the memory stays bounded whatever the flood.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/ui_hooks.h"

struct TreeOp {
  enum Kind : uint8_t { kNew, kExpand, kRelabel, kNotice };  // kNotice: a line for the output pane (label)
  Kind kind = kNew;
  TreeKind tree = TreeKind::kProtocol;
  uint64_t generation = 0;
  AnalysisNode* node = nullptr;
  AnalysisNode* parent = nullptr;
  std::string label;
  int image = 0;
};

class TreeOpQueue : public UiHooks {
 public:
  // Operations past this many waiting ones are not queued: their tree is overflowed.
  static constexpr size_t kMaxPending = 400000;

  // The hits and the replay counter are handed on to `others` (the alert lists, the replay dialog);
  // null drops them.
  explicit TreeOpQueue(UiHooks* others = nullptr) : others_(others) {}
  void set_others(UiHooks* others) { others_ = others; }
  // The number of waiting operations that makes the queue full (kMaxPending; tests lower it).
  void set_limit(size_t limit) { limit_ = limit; }

  void NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                   const char* label, int image) override;
  void ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) override;
  void RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) override;
  void AddBlackHit(uint64_t g, const char* a, uint16_t p, const char* l, const char* n, uint32_t t, int level) override;
  void AddDynHit(uint64_t g, const char* a, uint16_t p, const char* r, const char* n, const char* d,
                 uint32_t t) override;
  void AddMumaHit(uint64_t g, const char* s, uint16_t sp, const char* d, uint16_t dp, const char* n,
                  uint32_t t) override;
  void ReplayedPackets(uint64_t count) override;
  // Queued in order with the tree operations (never dropped: the analysis says it once per reset).
  void AnalysisNotice(uint64_t generation, const char* text) override;

  // GUI thread: every waiting operation, in order; the queue is empty afterwards.
  std::vector<TreeOp> TakeAll();
  // Empties the queue and forgets every overflow (a reset).
  void Clear();
  size_t pending() const;
  // Operations that found the queue full, and operations not queued since because their tree was
  // overflowed.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t coalesced() const { return coalesced_.load(std::memory_order_relaxed); }

  // GUI thread: the trees overflowed in the generation (bit i: TreeKind i).
  unsigned Overflowed(uint64_t generation) const;
  // GUI thread, once the tree's items stand whole as of the engine's tree now (the caller holds the
  // analysis lock, so that no node is made meanwhile): the tree's operations are queued again. Returns the
  // nodes whose expansion was not queued while the tree was overflowed.
  std::vector<AnalysisNode*> EndOverflow(TreeKind tree, uint64_t generation);

 private:
  // Under lock_: true when the operation is not to be queued (its tree overflowed, now or before);
  // `expand`: the node of an expansion, kept for the end of the overflow.
  bool Overflow(TreeKind tree, uint64_t generation, AnalysisNode* expand);
  struct OverflowState {
    bool on = false;
    uint64_t generation = 0;
    std::unordered_set<AnalysisNode*> expands;
  };
  OverflowState overflow_[3];
  size_t limit_ = kMaxPending;
  mutable std::mutex lock_;
  std::vector<TreeOp> ops_;
  std::unordered_map<AnalysisNode*, size_t> waiting_relabel_;  // node -> index in ops_
  std::unordered_set<AnalysisNode*> waiting_expand_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> coalesced_{0};
  UiHooks* others_;
};
