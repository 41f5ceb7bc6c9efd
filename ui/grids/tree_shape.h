// The rows of a tree shown as a list: every row in tree order (each row followed by its sub-rows) with its
// depth. A row whose next row is deeper has sub-rows; it is expanded unless collapsed, and a collapsed row
// hides every row below it. The rows shown are numbered from 0 in tree order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TreeShape {
 public:
  // New rows, every row expanded except the ones listed (rows without sub-rows in the list are ignored).
  void Reset(std::vector<uint8_t> depths, const std::vector<int32_t>& collapsed = {});
  int32_t row_count() const { return static_cast<int32_t>(depths_.size()); }
  int32_t shown_count() const { return identity_ ? row_count() : static_cast<int32_t>(shown_.size()); }
  // The row shown at a place (0 .. shown_count() - 1), or -1.
  int32_t row_at(int32_t place) const;
  // Where a row is shown, or -1 when it is hidden (or no row).
  int32_t place_of(int32_t row) const;
  int depth(int32_t row) const { return depths_[static_cast<size_t>(row)]; }
  bool has_children(int32_t row) const {
    return row >= 0 && row + 1 < row_count() &&
           depths_[static_cast<size_t>(row) + 1] > depths_[static_cast<size_t>(row)];
  }
  bool expanded(int32_t row) const { return has_children(row) && !is_collapsed(row); }
  // The row above (one less deep), or -1 for a top row.
  int32_t parent(int32_t row) const;
  // False when nothing changes (no sub-rows, or already so).
  bool Collapse(int32_t row);
  bool Expand(int32_t row);

 private:
  bool is_collapsed(int32_t row) const {
    return !collapsed_.empty() && collapsed_[static_cast<size_t>(row)];
  }
  // The row after the last row below `row`.
  int32_t subtree_end(int32_t row) const;
  void MakeShownList();

  std::vector<uint8_t> depths_;
  std::vector<bool> collapsed_;  // empty: none collapsed
  int32_t collapsed_count_ = 0;
  bool identity_ = true;         // every row shown: shown_ is not kept
  std::vector<int32_t> shown_;   // the rows shown, in order
};
