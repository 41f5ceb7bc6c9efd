/*
 * Lists which rows of a tree are shown when some rows are collapsed. The tree is given as per-row
 * depths in tree order. While nothing is collapsed, identity_ makes a place equal its row and
 * shown_ stays empty. Collapse and Expand edit shown_ in place rather than rebuilding it. Reset
 * rebuilds everything and must come first.
 */
#include "ui/grids/tree_shape.h"

#include <algorithm>
#include <numeric>

void TreeShape::Reset(std::vector<uint8_t> depths, const std::vector<int32_t>& collapsed) {
  depths_ = std::move(depths);
  collapsed_.clear();
  collapsed_count_ = 0;
  shown_.clear();
  identity_ = true;
  for (int32_t row : collapsed) {
    // has_children also range-checks the row, and duplicates are skipped so collapsed_count_ stays
    // exact.
    if (!has_children(row) || is_collapsed(row)) continue;
    if (collapsed_.empty()) collapsed_.assign(depths_.size(), false);
    collapsed_[static_cast<size_t>(row)] = true;
    ++collapsed_count_;
  }
  if (collapsed_count_ > 0) MakeShownList();
}

void TreeShape::MakeShownList() {
  shown_.clear();
  identity_ = false;
  for (int32_t row = 0; row < row_count();) {
    shown_.push_back(row);
    // A collapsed row skips its whole subtree. Example: depths 0,1,1,0 with row 0 collapsed give
    // shown {0,3}.
    row = is_collapsed(row) ? subtree_end(row) : row + 1;
  }
}

int32_t TreeShape::row_at(int32_t place) const {
  if (place < 0 || place >= shown_count()) return -1;
  return identity_ ? place : shown_[static_cast<size_t>(place)];
}

int32_t TreeShape::place_of(int32_t row) const {
  if (row < 0 || row >= row_count()) return -1;
  if (identity_) return row;
  // shown_ is in tree order, so it is sorted and can be binary-searched.
  auto it = std::lower_bound(shown_.begin(), shown_.end(), row);
  return it != shown_.end() && *it == row ? static_cast<int32_t>(it - shown_.begin()) : -1;
}

int32_t TreeShape::parent(int32_t row) const {
  if (row <= 0 || row >= row_count()) return -1;
  const int d = depth(row);
  // The nearest earlier row that is less deep. Example: for depths 0,1,2,1, parent(3) is 0.
  for (int32_t r = row - 1; r >= 0; --r)
    if (depth(r) < d) return r;
  return -1;
}

int32_t TreeShape::subtree_end(int32_t row) const {
  const int d = depth(row);
  int32_t end = row + 1;
  while (end < row_count() && depth(end) > d) ++end;
  return end;
}

bool TreeShape::Collapse(int32_t row) {
  if (!has_children(row) || is_collapsed(row)) return false;
  if (collapsed_.empty()) collapsed_.assign(depths_.size(), false);
  if (identity_) {
    // The implicit identity list is written out before entries are erased from it.
    shown_.resize(depths_.size());
    std::iota(shown_.begin(), shown_.end(), 0);
    identity_ = false;
  }
  collapsed_[static_cast<size_t>(row)] = true;
  ++collapsed_count_;
  const int32_t place = place_of(row);
  if (place < 0) return true;  // under a collapsed row: nothing shown changes
  const int d = depth(row);
  auto first = shown_.begin() + place + 1;
  // Because shown_ is in tree order, the shown rows deeper than this one that follow it are
  // exactly its visible descendants.
  auto last = std::find_if(first, shown_.end(), [&](int32_t r) { return depth(r) <= d; });
  shown_.erase(first, last);
  return true;
}

bool TreeShape::Expand(int32_t row) {
  if (!has_children(row) || !is_collapsed(row)) return false;
  collapsed_[static_cast<size_t>(row)] = false;
  if (--collapsed_count_ == 0) {
    // Nothing collapsed any more: every row is shown.
    collapsed_.clear();
    shown_.clear();
    identity_ = true;
    return true;
  }
  const int32_t place = place_of(row);
  if (place < 0) return true;  // still hidden under another collapsed row
  std::vector<int32_t> rows;
  const int32_t end = subtree_end(row);
  // Collapsed sub-rows inside this subtree still hide their own subtrees.
  for (int32_t r = row + 1; r < end;) {
    rows.push_back(r);
    r = is_collapsed(r) ? subtree_end(r) : r + 1;
  }
  shown_.insert(shown_.begin() + place + 1, rows.begin(), rows.end());
  return true;
}
