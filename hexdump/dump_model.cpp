/*
 * Keeps the state of a hex dump control and works out what the window paints and how it reacts:
 * the column and value-bar rectangles for a client size and font metrics, the pane and item under
 * a point, the selection with its anchor, the first visible item and scroll range, and whether the
 * address editor is open. Layout must run after data, style or size changes and before hit tests
 * or cell rectangles, since those read the rectangles and items per line it stores. Repaints and
 * the editor window's destruction are requested synchronously through the DumpHost.
 */
#include "hexdump/dump_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hexdump/dump_format.h"

namespace hexdump {

namespace {

const char* const kCaptions[kFieldCount] = {"地址", "十六进制", "十进制", "二进制", "字符"};
// These three tables are indexed by BarField and the two below by Column, so their order must
// follow those enums.
const uint32_t kFieldFlags[kFieldCount] = {DCS_BAR_ADDRESS, DCS_BAR_HEX, DCS_BAR_DECIMAL, DCS_BAR_BINARY,
                                           DCS_BAR_ASCII};
const int kFieldPanes[kFieldCount] = {PANE_BAR_ADDRESS, PANE_BAR_HEX, PANE_BAR_DECIMAL, PANE_BAR_BINARY,
                                      PANE_BAR_ASCII};
const uint32_t kColumnFlagList[kColumnCount] = {DCS_ADDRESS, DCS_HEX, DCS_ASCII};
const int kColumnPanes[kColumnCount] = {PANE_ADDRESS, PANE_HEX, PANE_ASCII};

// Both address panes have 1 in the low four bits: PANE_BAR_ADDRESS is 1 and PANE_ADDRESS is 17
// (0x11).
bool is_address_pane(int pane) { return pane >= 0 && (pane & 0xF) == 1; }

// Column panes and unknown codes give -1.
int field_of_pane(int pane) {
  for (int f = 0; f < kFieldCount; ++f)
    if (kFieldPanes[f] == pane) return f;
  return -1;
}

}  // namespace

const char* bar_caption(int field) { return field >= 0 && field < kFieldCount ? kCaptions[field] : ""; }

int bar_caption_width(int field) {
  // Computed once: the captions never change.
  static const std::array<int, kFieldCount> widths = [] {
    std::array<int, kFieldCount> w{};
    // A caption's width in character cells equals its GBK byte count, so each two-byte GBK
    // character takes two cells.
    for (int f = 0; f < kFieldCount; ++f) w[f] = gbk_byte_count(kCaptions[f]);
    return w;
  }();
  return field >= 0 && field < kFieldCount ? widths[field] : 0;
}

int field_digits(int field, int address_digits) {
  switch (field) {
    case kFieldAddress: return address_digits;
    case kFieldHex: return 2;
    case kFieldDecimal: return 3;
    case kFieldBinary: return 8;
    case kFieldChar: return 1;
    default: return 0;
  }
}

// The buffer holds kMaxBytes from the start; SetData copies into it and cuts longer data to that
// size.
DumpModel::DumpModel(DumpHost* host) : host_(host), buffer_(new uint8_t[kMaxBytes]) {
  style_ = DCS_DEFAULT;
  CalcDigitCounts();
}

void DumpModel::SetData(int n, const uint8_t* bytes) {
  int k = std::clamp(n, 0, kMaxBytes);  // a negative count is taken as no bytes
  if (k > 0 && bytes) std::memcpy(buffer_.get(), bytes, static_cast<size_t>(k));
  // Null bytes mean no data even when n is positive.
  if (!bytes) k = 0;
  CloseEditor();
  data_ = true;
  // stored_ keeps the byte count so ModifyStyle can restore item_count_ from it.
  stored_ = k;
  first_visible_ = 0;
  item_count_ = k;
  CalcDigitCounts();
  // With no bytes the old selection values stay; Layout then resets a selection start beyond the
  // data to 0.
  if (item_count_ > 0) {
    sel_start_ = sel_end_ = anchor_ = 0;
    highlight_ = true;
  }
  // What the pointer was over belongs to the old bytes.
  hit_item_ = hit_pane_ = -1;
  hot_ = Rect{};
  tooltip_item_ = -1;
  dragging_ = false;
}

void DumpModel::ModifyStyle(uint32_t add, uint32_t remove) {
  CloseEditor();
  // A flag given in both add and remove ends up set, because add is applied after the removal.
  style_ = add | (style_ & ~remove);
  item_count_ = stored_;
  CalcDigitCounts();
  if (item_count_ > 0 && items_per_line_ != 0) first_visible_ = 0;
  if (item_count_ > 0) {
    sel_start_ = sel_end_ = anchor_ = 0;
    highlight_ = true;
  }
}

bool DumpModel::IsPaneVisible(int pane) const {
  // Value-bar panes 1..6 map to bits 0x100..0x2000 (pane 1 is DCS_BAR_ADDRESS, pane 6
  // DCS_BAR_ASCII); columns 17..22 map to 0x1..0x20 (17 DCS_ADDRESS, 18 DCS_HEX, 22 DCS_ASCII).
  if (pane >= 1 && pane <= 6) return (style_ & (0x100u << (pane - 1))) != 0;
  if (pane >= 17 && pane <= 22) return (style_ & (0x1u << (pane - 17))) != 0;
  return false;
}

void DumpModel::CalcDigitCounts() {
  // At least four digits; beyond 0x10000 items the hex digits of the last address are counted:
  // 0x80000 items end at 0x7FFFF, giving 5.
  if (item_count_ <= 0 || item_count_ - 1 <= 0xFFFF) {
    address_digits_ = 4;
    return;
  }
  int digits = 0;
  for (uint32_t v = static_cast<uint32_t>(item_count_ - 1); v; v >>= 4) ++digits;
  address_digits_ = digits;
}

void DumpModel::Layout(const Rect& client, const Metrics& metrics) {
  if (sel_start_ >= item_count_) sel_start_ = sel_end_ = 0;
  client_ = client;
  metrics_ = metrics;
  // Clamped to 1 because layout and hit testing divide by both.
  if (metrics_.char_width < 1) metrics_.char_width = 1;
  if (metrics_.line_height < 1) metrics_.line_height = 1;
  CalcLayout();
  CalcValueBarLayout();
  const int lh = metrics_.line_height;
  data_rect_.top = bar_.bottom;
  for (auto& c : columns_)
    if (c.right > c.left) c.top = data_rect_.top;
  // A quarter line of margin sits above the first line: bottom 300, data top 40 and line height 14
  // give (300 - 43) / 14 = 18 lines.
  int lines = (client_.bottom - (data_rect_.top + lh / 4)) / lh;
  lines_ = std::max(lines, 0);
  // A client area too small for one whole line still pages and scrolls by one line.
  items_per_page_ = std::max(lines, 1) * N();
  laid_out_items_per_line_ = items_per_line_;

  if (items_per_line_ == 0) {
    items_per_line_ = 1;
    scroll_max_ = 0;
  } else if (item_count_ <= items_per_page_) {
    scroll_max_ = 0;
  } else {
    // Rounds up so the last position reaches the last item: 100 items, 16 per line and 64 per page
    // give (36 + 15) / 16 = 3, and position 3 starts at item 48.
    scroll_max_ = (item_count_ - items_per_page_ + items_per_line_ - 1) / items_per_line_;
  }
  scroll_pos_ = scroll_max_ > 0 ? first_visible_ / items_per_line_ : 0;
  scrollbar_ = Rect{client_.right - metrics_.scrollbar_width, data_rect_.top, client_.right, client_.bottom};
}

void DumpModel::CalcLayout() {
  const int cw = metrics_.char_width;
  const int L = client_.left, R = client_.right, T = client_.top, B = client_.bottom;
  data_rect_ = client_;
  columns_ = {};
  // The address column holds its digits plus one blank cell on each side: 4 digits at width 7 give
  // 42 pixels.
  columns_[kColumnAddress] = Rect{L, T, L + (address_digits_ + 2) * cw, B};
  int x = columns_[kColumnAddress].right;
  const int S = metrics_.scrollbar_width;
  // d counts the cells left after the address column, the scroll bar and three more cells; at zero
  // or below not one item fits.
  int d = (R - x - S) / cw - 1 - 2;
  int W = R - x - S - cw - (2 * cw - 1);
  int P = 3 * cw + cw + 1;
  if (d <= 0) {
    items_per_line_ = 0;
    return;
  }
  // Each item needs three hex cells, one character cell and one pixel: client width 640, cell 7,
  // scroll bar 17 and 4 address digits give W = 561 and P = 29, so 19 items per line.
  int n = static_cast<int>(static_cast<double>(W) / P);
  items_per_line_ = std::max(n, 0);
  const int N = items_per_line_;
  columns_[kColumnHex] = Rect{x, T, x + (3 * N + 1) * cw, B};
  x = columns_[kColumnHex].right;
  // One extra pixel per character cell matches the cw + 1 step used by HitTest and GetCellRect.
  columns_[kColumnChar] = Rect{x, T, x + N + (N + 2) * cw, B};
}

void DumpModel::CalcValueBarLayout() {
  value_boxes_ = {};
  const int cw = metrics_.char_width, lh = metrics_.line_height;
  // Without bar fields the bar has zero height, so the data area starts at the client top.
  if (!(style_ & kBarFlags)) {
    bar_ = Rect{client_.left, client_.top, client_.right, client_.top};
    return;
  }
  const int x0 = client_.left + cw, xr = client_.right - cw;
  int y = client_.top + lh / 6;
  int yb = y + lh;
  int x = x0;
  for (int f = 0; f < kFieldCount; ++f) {
    if (!(style_ & kFieldFlags[f])) continue;
    const int c = bar_caption_width(f);
    const int g = field_digits(f, address_digits_);
    // Each field takes its caption, its digits and three more cells; its value box is the
    // right-hand part of digits plus two cells.
    const int w = (c + g + 3) * cw;
    if (w >= xr - x0) continue;  // could never fit
    // A field that does not fit the current row starts a new row one line lower.
    if (x + w > xr) {
      x = x0;
      y += lh;
      yb += lh;
    }
    value_boxes_[f] = Rect{x + w - (g + 2) * cw, y, x + w, yb - lh / 6};
    x = x + w + cw;
  }
  bar_ = Rect{client_.left, client_.top, client_.right, yb};
}

int DumpModel::DrawnLines() const {
  if (laid_out_items_per_line_ <= 0) return 0;
  int k = 0;
  // Counts lines whose top leaves room for a whole line and whose first item exists.
  while (LineTop(k) <= client_.bottom - metrics_.line_height &&
         first_visible_ + k * items_per_line_ < item_count_)
    ++k;
  return k;
}

DumpModel::Hit DumpModel::HitTest(int x, int y) const {
  const int cw = metrics_.char_width, lh = metrics_.line_height;
  // A point in the bar but outside every value box hits nothing, never a column.
  if ((style_ & kBarFlags) && bar_.contains(x, y)) {
    for (int f = 0; f < kFieldCount; ++f)
      if ((style_ & kFieldFlags[f]) && value_boxes_[f].contains(x, y)) return Hit{kFieldPanes[f], -1};
    return Hit{};
  }
  if (!(style_ & kColumnFlags)) return Hit{};
  if (!data_rect_.contains(x, y)) return Hit{};
  int col = -1;
  for (int c = 0; c < kColumnCount; ++c) {
    if ((style_ & kColumnFlagList[c]) && columns_[c].contains(x, y)) {
      col = c;
      break;
    }
  }
  if (col < 0) return Hit{};
  Rect r = columns_[col];
  r.top += lh / 4;
  // Rows start a quarter line below the column top and the bottom is cut to whole lines, so a
  // partial last line takes no hits.
  r.bottom = r.top + ((r.bottom - r.top) / lh) * lh;
  int j;
  if (col == kColumnChar) {
    r.left += cw - 1;
    r.right -= cw + 1;
    j = (x - r.left) / (cw + 1);
  } else {
    const int g = col == kColumnAddress ? address_digits_ : 2;
    r.left += cw / 2;
    r.right -= cw / 2 + 1;
    // Hex items are three cells wide: 50 pixels in at width 7 give 7 cells, item 2 of the line.
    // The address column's inner width is at most (digits + 1) cells, so there j is 0 and the hit
    // is the line's first item.
    j = ((x - r.left) / cw) / (g + 1);
  }
  if (!r.contains(x, y)) return Hit{};
  int item = ((y - r.top) / lh) * N() + first_visible_ + j;
  if (item >= item_count_ || item < 0) return Hit{};
  return Hit{kColumnPanes[col], item};
}

Rect DumpModel::GetCellRect(int item, int pane) const {
  // Panes 1..15 are value-bar boxes; pane 0 and negatives give an empty rectangle.
  if (pane < 1) return Rect{};
  if (pane < 16) {
    int f = field_of_pane(pane);
    return f >= 0 ? value_boxes_[f] : Rect{};
  }
  int col = -1;
  for (int c = 0; c < kColumnCount; ++c)
    if (kColumnPanes[c] == pane) col = c;
  if (col < 0 || item < 0) return Rect{};
  const int cw = metrics_.char_width, lh = metrics_.line_height;
  const int k = item - first_visible_;
  const int line = k / N(), j = k % N();
  Rect r;
  r.top = columns_[col].top + lh / 4 + line * lh;
  r.bottom = r.top + lh;
  if (col == kColumnChar) {
    r.left = columns_[col].left + cw - 1 + j * (cw + 1);
    r.right = r.left + cw + 2;
  } else {
    const int g = col == kColumnAddress ? address_digits_ : 2;
    r.left = columns_[col].left + cw / 2 + j * (g + 1) * cw;
    r.right = r.left + (g + 1) * cw;
  }
  return r;
}

int DumpModel::GetCurrentItem() const {
  // The value boxes follow the hovered column item; an editor in the value bar pins them to its
  // item.
  const bool hovering = !hot_.empty() && hit_pane_ >= 16;
  if (!editor_open_) return hovering ? hit_item_ : sel_start_;
  if (editor_pane_ <= 16) return editor_item_;
  return hovering ? hit_item_ : editor_item_;
}

void DumpModel::EnsureVisible(int item) {
  const int n = N();
  const int s = n * (item / n);
  if (s < first_visible_) {
    first_visible_ = s;
  } else if (s < first_visible_ + items_per_page_) {
    // already visible
  } else {
    // An item below the page scrolls so its line becomes the last one: 16 per line, 64 per page
    // and item 100 give line start 96 and first visible 48.
    first_visible_ = std::max(s + n - items_per_page_, 0);
  }
  Invalidate();
}

void DumpModel::Select(int item) {
  CloseEditor();
  anchor_ = sel_start_ = sel_end_ = item;
  highlight_ = true;
  EnsureVisible(item);
}

void DumpModel::StayAtEnd() {
  // The selection is kept; if its line is not the last one the view goes to the last item,
  // otherwise to the selection.
  const int n = N();
  if ((sel_start_ / n + 1) * n < item_count_)
    EnsureVisible(item_count_ - 1);
  else
    EnsureVisible(sel_start_);
}

void DumpModel::SetSelection(int start, int end, bool scroll) {
  if (start < 0) start = 0;
  if (end < 0 || !(style_ & DCS_RANGESELECT))
    end = start;
  else if (end < start)
    std::swap(start, end);
  // An out-of-range request changes nothing, not even the open editor.
  if (start >= item_count_ || end >= item_count_) return;
  CloseEditor();
  anchor_ = sel_start_ = start;
  sel_end_ = end;
  highlight_ = true;
  if (scroll) EnsureVisible(start);
}

void DumpModel::SelectField(int first, int length, bool scroll) {
  // Comparing length with item_count_ - first avoids the overflow that first + length could reach.
  if (length <= 0 || first < 0 || first >= item_count_ || length > item_count_ - first) {
    // Nothing to show: the old field's highlight must not stay behind.
    CloseEditor();
    highlight_ = false;
    Invalidate();
    return;
  }
  SetSelection(first, first + length - 1, scroll);
  // SetSelection repaints only when it scrolls, so a selection made without scrolling repaints
  // here.
  if (!scroll) Invalidate();
}

bool DumpModel::OnKey(Key key, bool ctrl) {
  if (key == Key::Other) return false;
  CloseEditor();
  const int c = sel_start_, n = item_count_, N_ = N(), P = items_per_page_;
  int t = 0;
  switch (key) {
    case Key::Left: t = c - 1; break;
    case Key::Right: t = c + 1; break;
    case Key::Up: t = c - N_; break;
    case Key::Down: t = c + N_; break;
    case Key::PageUp:
      t = c - P;
      // Paging above the start lands on the same column of the first line: item 37, 16 per line
      // and 64 per page give 5.
      if (t < 0) t = c % N_;
      break;
    case Key::PageDown: t = c + P; break;
    case Key::Home:
      if (ctrl) {
        if (n > 0)
          Select(0);
        else
          EnsureVisible(c);
        return true;
      }
      t = N_ * (c / N_);
      break;
    case Key::End:
      // End goes to the end of the line, Ctrl+End to the last item; both are capped at the last
      // item.
      t = ctrl ? n - 1 : N_ * (c / N_ + 1) - 1;
      if (t >= n) t = n - 1;
      break;
    case Key::Other: return false;
  }
  // Moving before the first item only scrolls to the top and moving past the last calls StayAtEnd;
  // the selection stays in both cases.
  if (t < 0)
    EnsureVisible(0);
  else if (t >= n)
    StayAtEnd();
  else
    Select(t);
  return true;
}

MoveResult DumpModel::OnMouseMove(int x, int y, bool left_down) {
  MoveResult result;
  if (!left_down) dragging_ = false;  // the release happened where we did not see it
  const bool hottrack = (style_ & DCS_HOTTRACK) != 0;
  // The old hot cell is repainted before it is replaced so its hover mark goes away.
  if (!hot_.empty() && hottrack && host_) host_->InvalidateRect(hot_);
  hot_ = Rect{};
  Hit hit = HitTest(x, y);
  hit_pane_ = hit.pane;
  hit_item_ = hit.item;
  hot_ = GetCellRect(hit_item_, hit_pane_);
  const bool over_cell = hit_pane_ == PANE_HEX || hit_pane_ == PANE_ASCII;
  if (dragging_ && !hot_.empty() && over_cell) {
    // The drag range spans the anchor and the hovered item in either order: anchor 10 and item 4
    // select 4..10.
    int lo = std::min(anchor_, hit_item_), hi = std::max(anchor_, hit_item_);
    if (sel_start_ != lo || sel_end_ != hi) {
      sel_start_ = lo;
      sel_end_ = hi;
      highlight_ = true;
      Invalidate();
    }
  }
  if (!hot_.empty() && hottrack && host_) host_->InvalidateRect(hot_);
  // Off the value boxes they show the hovered item, so they repaint unless an editor sits in the
  // bar.
  if ((hit_pane_ == -1 || hit_pane_ > 16) && (style_ & kBarFlags)) {
    result.refresh_values = !(editor_open_ && editor_pane_ < 16);
    if (result.refresh_values && host_)
      for (const Rect& box : value_boxes_)
        if (!box.empty()) host_->InvalidateRect(box);
  }
  // A new cell loads the tooltip and is remembered, the same cell again only reactivates it, and
  // leaving the hex and character cells clears it.
  if (hit_item_ == -1 || !over_cell) {
    result.tip = TipAction::Clear;
    tooltip_item_ = -1;
  } else if (hit_item_ == tooltip_item_) {
    result.tip = TipAction::Activate;
  } else {
    result.tip = TipAction::Load;
    tooltip_item_ = hit_item_;
  }
  return result;
}

void DumpModel::OnMouseLeave() {
  if (!hot_.empty() && (style_ & DCS_HOTTRACK) && host_) host_->InvalidateRect(hot_);
  hot_ = Rect{};
}

void DumpModel::OnLButtonDown() {
  if (hot_.empty() || (hit_pane_ != PANE_HEX && hit_pane_ != PANE_ASCII)) return;
  CloseEditor();
  if (hit_item_ < item_count_) Select(std::max(hit_item_, 0));
  // Dragging needs DCS_RANGESELECT; OnMouseMove then extends from the anchor that Select set.
  dragging_ = (style_ & DCS_RANGESELECT) != 0;
}

DblClickResult DumpModel::OnLButtonDblClk() {
  bool closed = false;
  int closed_item = -1;
  if (editor_open_) {
    // With an editor open and the pointer over no cell, the double click only gives focus back to
    // the editor.
    if (hot_.empty()) return DblClickResult::FocusEditor;
    closed_item = editor_item_;
    CloseEditor();
    closed = true;
    if (is_address_pane(editor_pane_)) Invalidate();
  }
  if ((hit_pane_ == PANE_HEX || hit_pane_ == PANE_ASCII) && hit_item_ < item_count_)
    Select(std::max(hit_item_, 0));
  if (!hot_.empty() && is_address_pane(hit_pane_)) {
    // The address column gives its line's first item; the bar's address box reuses the closed
    // editor's item, otherwise the selection start.
    int item = hit_pane_ == PANE_ADDRESS ? hit_item_ : (closed ? closed_item : sel_start_);
    if (OpenEditor(item, hit_pane_)) return DblClickResult::EditorOpened;
  }
  return DblClickResult::None;
}

bool DumpModel::OnScroll(ScrollCode code, int track_pos, bool track_ok) {
  // Scrolling moves column cells, so an editor in a column closes while one in the value bar
  // stays.
  if (editor_open_ && editor_pane_ > 16) CloseEditor();
  const int n = N();
  int pos = first_visible_ / n;
  switch (code) {
    case ScrollCode::LineUp: pos -= 1; break;
    case ScrollCode::LineDown: pos += 1; break;
    case ScrollCode::PageUp: pos -= items_per_page_ / n; break;
    case ScrollCode::PageDown: pos += items_per_page_ / n; break;
    case ScrollCode::ThumbTrack:
      if (!track_ok) return false;
      pos = track_pos;
      break;
    case ScrollCode::Top: pos = 0; break;
    case ScrollCode::Bottom: pos = scroll_max_; break;
    case ScrollCode::ThumbPosition:
    // These codes keep the current line, so ScrollTo only moves a first visible item that is not
    // at a line start.
    case ScrollCode::EndScroll: break;
  }
  return ScrollTo(pos);
}

bool DumpModel::ScrollTo(int pos) {
  // Clamped to 0..scroll_max_; returns true only when the first visible item moves.
  pos = std::clamp(pos, 0, scroll_max_);
  scroll_pos_ = pos;
  if (pos * N() == first_visible_) return false;
  first_visible_ = pos * N();
  Invalidate();
  return true;
}

bool DumpModel::OpenEditor(int item, int pane) {
  // Negative arguments keep the previous item or pane, so OpenEditor(-1, -1) reopens on the last
  // target.
  if (item >= 0) editor_item_ = item;
  if (pane >= 0) editor_pane_ = pane;
  // The control never changes its bytes: only addresses are typed.
  if (!is_address_pane(editor_pane_) || editor_item_ < 0) return false;
  // An editor already open is destroyed through the host before the new one is marked open.
  CloseEditor();
  if (editor_pane_ > 16) EnsureVisible(editor_item_);
  editor_open_ = true;
  return true;
}

bool DumpModel::CloseEditor() {
  if (!editor_open_) return false;
  editor_open_ = false;
  if (host_) host_->DestroyEditor();
  return true;
}

bool DumpModel::CommitEdit(uint32_t value, bool value_in_range, bool modified, bool close) {
  // A value outside the range leaves the editor open and reports failure.
  if (!editor_open_ || !value_in_range) return false;
  if (modified && is_address_pane(editor_pane_)) {
    // Values too large for int come out negative and are taken as 0; an address at or beyond the
    // item count selects nothing.
    int a = static_cast<int>(value);
    if (a < 0) a = 0;
    if (a < item_count_) {
      CloseEditor();
      anchor_ = sel_start_ = sel_end_ = a;
      highlight_ = true;
      EnsureVisible(a);
    }
  }
  if (close) {
    CloseEditor();
    Invalidate();
  }
  return true;
}

std::string DumpModel::CopyText() const {
  std::string out;
  if (item_count_ <= 0 || !highlight_) return out;
  // The end is capped at the last item and bytes are written without separators: 0x0A and 0xFF
  // give "0AFF".
  const int lo = std::max(sel_start_, 0), hi = std::min(sel_end_, item_count_ - 1);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = lo; i <= hi; ++i) {
    out += kDigits[buffer_[i] >> 4];
    out += kDigits[buffer_[i] & 0xF];
  }
  return out;
}

std::string DumpModel::FormatToolTip(int item) const {
  // The item index is the address that %R shows.
  return format_tooltip(tooltip_template_, static_cast<uint32_t>(item), ByteAt(item), address_digits_);
}

}  // namespace hexdump
