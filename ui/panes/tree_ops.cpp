/*
 * Buffers the tree operations of engine threads under one mutex until the GUI thread takes them
 * all at once. A relabel or expand of a node that is still waiting is merged into the queued
 * operation and counted as coalesced. Past the limit, the operation's tree is marked overflowed
 * for its generation. The queue then keeps only the nodes to expand and counts the rest as
 * dropped, until EndOverflow hands those nodes back. Hits and the replay count bypass the queue
 * and go to the others hooks.
 */
#include "ui/panes/tree_ops.h"

// The limit is shared by the three trees, so a flood in one tree can overflow another. A new
// overflow replaces any older generation's state and the nodes it kept.
bool TreeOpQueue::Overflow(TreeKind tree, uint64_t generation, AnalysisNode* expand) {
  OverflowState& o = overflow_[static_cast<int>(tree)];
  const bool on = o.on && o.generation == generation;
  if (!on && ops_.size() < limit_) return false;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  if (!on) {
    o.on = true;
    o.generation = generation;
    o.expands.clear();
  }
  if (expand) o.expands.insert(expand);
  return true;
}

void TreeOpQueue::NewTreeNode(uint64_t generation, TreeKind tree, AnalysisNode* node, AnalysisNode* parent,
                              const char* label, int image) {
  std::lock_guard<std::mutex> lock(lock_);
  if (Overflow(tree, generation, nullptr)) return;
  ops_.push_back({TreeOp::kNew, tree, generation, node, parent, label ? label : "", image});
}

void TreeOpQueue::ExpandNode(uint64_t generation, TreeKind tree, AnalysisNode* node) {
  std::lock_guard<std::mutex> lock(lock_);
  // An expand still waiting comes after the children queued so far; later children are appended to an
  // item that is open already.
  if (!waiting_expand_.insert(node).second) {
    coalesced_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // When the tree is overflowed, the node leaves waiting_expand_, so its kept entry alone stands
  // for it.
  if (Overflow(tree, generation, node)) {
    waiting_expand_.erase(node);
    return;
  }
  ops_.push_back({TreeOp::kExpand, tree, generation, node, nullptr, {}, 0});
}

void TreeOpQueue::RelabelNode(uint64_t generation, TreeKind tree, AnalysisNode* node, const char* label) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = waiting_relabel_.find(node);
  if (it != waiting_relabel_.end()) {
    // The stored index stays valid: ops_ only grows until TakeAll, which clears this map.
    TreeOp& op = ops_[it->second];
    if (op.generation == generation) {
      op.label = label ? label : "";
      coalesced_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  // A waiting relabel of another generation is not reused; the map then points to the new
  // operation.
  if (Overflow(tree, generation, nullptr)) return;
  waiting_relabel_[node] = ops_.size();
  ops_.push_back({TreeOp::kRelabel, tree, generation, node, nullptr, label ? label : "", 0});
}

void TreeOpQueue::AddBlackHit(uint64_t g, const char* a, uint16_t p, const char* l, const char* n, uint32_t t,
                              int level) {
  // Forwarded without the lock; a null others_ drops them.
  if (others_) others_->AddBlackHit(g, a, p, l, n, t, level);
}

void TreeOpQueue::AddDynHit(uint64_t g, const char* a, uint16_t p, const char* r, const char* n, const char* d,
                            uint32_t t) {
  if (others_) others_->AddDynHit(g, a, p, r, n, d, t);
}

void TreeOpQueue::AddMumaHit(uint64_t g, const char* s, uint16_t sp, const char* d, uint16_t dp, const char* n,
                             uint32_t t) {
  if (others_) others_->AddMumaHit(g, s, sp, d, dp, n, t);
}

void TreeOpQueue::ReplayedPackets(uint64_t count) {
  if (others_) others_->ReplayedPackets(count);
}

void TreeOpQueue::AnalysisNotice(uint64_t generation, const char* text) {
  std::lock_guard<std::mutex> lock(lock_);
  // Has no overflow check, so a notice is queued even when the queue is full.
  ops_.push_back({TreeOp::kNotice, TreeKind::kProtocol, generation, nullptr, nullptr, text ? text : "", 0});
}

std::vector<TreeOp> TreeOpQueue::TakeAll() {
  std::vector<TreeOp> taken;
  std::lock_guard<std::mutex> lock(lock_);
  taken.swap(ops_);
  // The waiting maps refer to the vector just taken, so they are emptied with it.
  waiting_relabel_.clear();
  waiting_expand_.clear();
  return taken;
}

void TreeOpQueue::Clear() {
  (void)TakeAll();
  std::lock_guard<std::mutex> lock(lock_);
  for (OverflowState& o : overflow_) o = OverflowState();
}

unsigned TreeOpQueue::Overflowed(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(lock_);
  unsigned trees = 0;
  for (int i = 0; i < 3; ++i)
    if (overflow_[i].on && overflow_[i].generation == generation) trees |= 1u << i;
  return trees;
}

std::vector<AnalysisNode*> TreeOpQueue::EndOverflow(TreeKind tree, uint64_t generation) {
  std::lock_guard<std::mutex> lock(lock_);
  OverflowState& o = overflow_[static_cast<int>(tree)];
  std::vector<AnalysisNode*> expands;
  if (!o.on || o.generation != generation) return expands;  // another generation's overflow stays
  expands.assign(o.expands.begin(), o.expands.end());
  // Resetting the state lets the tree's operations through Overflow again.
  o = OverflowState();
  return expands;
}

size_t TreeOpQueue::pending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return ops_.size();
}
