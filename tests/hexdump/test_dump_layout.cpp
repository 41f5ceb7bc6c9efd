// Layout, hit tests, selection and keys of the hex dump on injected metrics (cw 7, lh 14, scroll bar 17).
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "hexdump/dump_model.h"

using namespace hexdump;

namespace {

// Every expected rectangle below follows from these numbers. For example, an address column of 4
// digits ends at (4 + 2) * 7 = 42.
constexpr Metrics kMetrics{7, 14, 17};

// Counts the model's calls to its host, so tests can check how often it asked for a repaint or for
// the editor to be destroyed.
struct RecordingHost : DumpHost {
  int invalidated = 0;
  int editors_destroyed = 0;
  void Invalidate() override { ++invalidated; }
  void DestroyEditor() override { ++editors_destroyed; }
};

// Byte i holds i modulo 256, so a byte's value shows its index. For example, item 18 formats as
// hex "12".
std::vector<uint8_t> Bytes(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return v;
}

// A control as both callers set it up: the default style plus read-only and range selection.
struct Dump {
  // Declared before model because model is initialised with its address.
  RecordingHost host;
  DumpModel model{&host};
  // Keeps the buffer passed to SetData alive as long as the Dump.
  std::vector<uint8_t> bytes;
  Dump(int n, int width, int height) {
    model.ModifyStyle(DCS_DEFAULT | DCS_READONLY | DCS_RANGESELECT, 0xFFFFFFFFu);
    bytes = Bytes(n);
    model.SetData(n, bytes.data());
    // Lays out at the origin, so every rectangle the tests expect is in client coordinates.
    model.Layout(Rect{0, 0, width, height}, kMetrics);
  }
  void Move(int x, int y, bool left = false) { model.OnMouseMove(x, y, left); }
  // Centre of an item's cell in a column.
  std::pair<int, int> Centre(int item, int pane) {
    Rect r = model.GetCellRect(item, pane);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

struct LayoutCase {
  int width, height;
  int items_per_line;
  Rect hex, chars;
  // The value bar's boxes, one per field, in field order.
  std::array<Rect, kFieldCount> boxes;
  int bar_bottom, lines, items_per_page;
};

// Lines per page is (height - bar_bottom - 3) / 14: (300 - 16 - 3) / 14 = 20 and (200 - 30 - 3) /
// 14 = 11. Items per page is lines times items per line: 20 * 17 = 340 and 11 * 7 = 77. The hex
// column is 7 plus 21 per item: 42 + 7 + 17 * 21 = 406. At 300 wide the last two value boxes wrap
// to a second row at y 16..28, so the bar's bottom moves from 16 to 30.
TEST(DumpLayout, ColumnsValueBarAndPageFollowTheClientSize) {
  const LayoutCase cases[] = {
      {600, 300, 17, {42, 16, 406, 300}, {406, 16, 556, 300},
       {{{42, 2, 84, 14}, {154, 2, 182, 14}, {238, 2, 273, 14}, {329, 2, 399, 14}, {441, 2, 462, 14}}},
       16, 20, 340},
      {300, 200, 7, {42, 30, 196, 200}, {196, 30, 266, 200},
       {{{42, 2, 84, 14}, {154, 2, 182, 14}, {238, 2, 273, 14}, {56, 16, 126, 28}, {168, 16, 189, 28}}},
       30, 11, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Dump d(1000, c.width, c.height);
    const DumpModel& m = d.model;
    EXPECT_EQ(m.address_digits(), 4);
    EXPECT_EQ(m.column_rect(kColumnAddress), (Rect{0, c.bar_bottom, 42, c.height}));
    EXPECT_EQ(m.items_per_line(), c.items_per_line);
    EXPECT_EQ(m.column_rect(kColumnHex), c.hex);
    EXPECT_EQ(m.column_rect(kColumnChar), c.chars);
    for (int f = 0; f < kFieldCount; ++f) EXPECT_EQ(m.value_box(f), c.boxes[f]) << "field " << f;
    EXPECT_EQ(m.bar_rect().bottom, c.bar_bottom);
    EXPECT_EQ(m.data_rect().top, c.bar_bottom);
    EXPECT_EQ(m.lines_per_page(), c.lines);
    EXPECT_EQ(m.items_per_page(), c.items_per_page);
    EXPECT_EQ(m.scrollbar_rect(), (Rect{c.width - 17, c.bar_bottom, c.width, c.height}));
  }
}

// Caption widths count GBK bytes. In the bar each box starts 14 + caption width * 7 after the
// previous box's right edge. For example, 84 + 14 + 8 * 7 = 154 for field 1, and on a wrapped row
// 0 + 14 + 6 * 7 = 56.
TEST(DumpLayout, CaptionWidthsAreGbkByteCounts) {
  const int expected[kFieldCount] = {4, 8, 6, 6, 4};
  for (int f = 0; f < kFieldCount; ++f) EXPECT_EQ(bar_caption_width(f), expected[f]) << bar_caption(f);
}

// Up to 65536 items the last address fits 4 digits; 65537 needs 5. 600000 bytes are cut to 524288
// shown, whose last address still has 5 digits. Both the address column and the bar's address box
// are (digits + 2) * 7 wide: 42 or 49.
TEST(DumpLayout, AddressDigitsFollowTheLastAddress) {
  struct Row {
    int passed, shown, digits, address_right;
  } rows[] = {
      {0, 0, 4, 42},
      {65536, 65536, 4, 42},
      {65537, 65537, 5, 49},
      {600000, 524288, 5, 49},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.passed);
    Dump d(r.passed, 600, 300);
    EXPECT_EQ(d.model.item_count(), r.shown);
    EXPECT_EQ(d.model.address_digits(), r.digits);
    EXPECT_EQ(d.model.column_rect(kColumnAddress).right, r.address_right);
    EXPECT_EQ(d.model.value_box(kFieldAddress).width(), (r.digits + 2) * 7);
  }
}

// The maximum is the data's line count minus the page. 97 bytes need 7 lines, so 7 - 6 = 1. 113
// bytes need 8, so 2. 90 and 96 fit in 6, so 0, and the scroll bar shows only when the maximum is
// above 0.
TEST(DumpLayout, ScrollRangeCountsTheLinesBeyondThePage) {
  // 560 x 110 gives 16 items per line and 6 whole lines: 96 items per page.
  struct Row {
    int bytes, max;
  } rows[] = {{96, 0}, {90, 0}, {97, 1}, {113, 2}, {0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bytes);
    Dump d(r.bytes, 560, 110);
    ASSERT_EQ(d.model.items_per_line(), 16);
    ASSERT_EQ(d.model.items_per_page(), 96);
    EXPECT_EQ(d.model.scroll_max(), r.max);
    EXPECT_EQ(d.model.scrollbar_shown(), r.max > 0);
  }
}

// Drawn lines are the data's lines capped by the page. 1000 bytes (59 lines) stop at 20, 18 bytes
// give 2, 17 give 1. Height 33 allows (33 - 16 - 3) / 14 = 1.
TEST(DumpLayout, DrawnLinesStopAtTheDataAndTheBottom) {
  struct Row {
    int bytes, width, height, lines;
  } rows[] = {{1000, 600, 300, 20}, {18, 600, 300, 2}, {17, 600, 300, 1}, {0, 600, 300, 0}, {1000, 600, 33, 1}};
  for (const auto& r : rows) {
    Dump d(r.bytes, r.width, r.height);
    EXPECT_EQ(d.model.DrawnLines(), r.lines) << r.bytes << " bytes, height " << r.height;
  }
}

// At 70 wide no item fits, so nothing is laid out, yet items_per_line reports 1 for navigation. A
// 20-high client has 0 whole lines but pages by one line of 17, so PageDown from 0 lands on 17.
TEST(DumpLayout, NoRoomForOneItemDrawsNothingButKeepsNavigationSane) {
  Dump d(100, 70, 60);
  EXPECT_EQ(d.model.laid_out_items_per_line(), 0);
  EXPECT_EQ(d.model.items_per_line(), 1);
  EXPECT_EQ(d.model.DrawnLines(), 0);
  EXPECT_FALSE(d.model.scrollbar_shown());
  // A client too low for one whole line still pages by one line.
  Dump low(100, 600, 20);
  EXPECT_EQ(low.model.lines_per_page(), 0);
  EXPECT_EQ(low.model.items_per_page(), 17);
  low.model.OnKey(Key::PageDown, false);
  EXPECT_EQ(low.model.selection_start(), 17);
}

TEST(DumpLayout, HitTestsAndCellRectangles) {
  struct Row {
    int first, x, y, pane, item;
    Rect cell;
  } rows[] = {
      {0, 66, 33, PANE_HEX, 18, {66, 33, 87, 47}},
      {0, 420, 20, PANE_ASCII, 1, {420, 19, 429, 33}},
      {0, 44, 20, -1, -1, {}},
      {34, 66, 33, PANE_HEX, 34 + 18, {66, 33, 87, 47}},
      {0, 5, 20, PANE_ADDRESS, 0, {3, 19, 38, 33}},
      {0, 50, 5, PANE_BAR_ADDRESS, -1, {42, 2, 84, 14}},
      {0, 100, 5, -1, -1, {}},  // caption, not a value box
      {0, 590, 100, -1, -1, {}},  // scroll bar
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "(" << r.x << "," << r.y << ") first " << r.first);
    Dump d(1000, 600, 300);
    // ScrollTo takes a line index, so the first visible item is divided by 17.
    if (r.first) d.model.ScrollTo(r.first / 17);
    ASSERT_EQ(d.model.first_visible(), r.first);
    auto hit = d.model.HitTest(r.x, r.y);
    EXPECT_EQ(hit.pane, r.pane);
    EXPECT_EQ(hit.item, r.item);
    EXPECT_EQ(d.model.GetCellRect(hit.item, hit.pane), r.cell);
  }
}

TEST(DumpLayout, HitBeyondTheLastItemIsNothing) {
  Dump d(20, 600, 300);  // line 1 holds items 17..19
  EXPECT_EQ(d.model.HitTest(66, 33).item, 18);
  auto c = d.Centre(19, PANE_HEX);
  EXPECT_EQ(d.model.HitTest(c.first + 21, c.second).pane, -1);
}

// The caret is placed before the key; the caret and the first visible item are checked afterwards.
struct KeyRow {
  int bytes, caret;
  Key key;
  bool ctrl;
  int caret_after, first_after;
};

TEST(DumpKeys, TargetsOfTheNavigationKeys) {
  // 600 x 300: 17 items per line, 340 per page.
  const KeyRow rows[] = {
      {1000, 0, Key::Left, false, 0, 0},         // before the start
      {1000, 5, Key::Left, false, 4, 0},
      {1000, 5, Key::Right, false, 6, 0},
      {1000, 999, Key::Right, false, 999, 663},  // stays at the end, last line shown
      {1000, 10, Key::Up, false, 10, 0},
      {1000, 30, Key::Up, false, 13, 0},
      {1000, 20, Key::Down, false, 37, 0},
      {1000, 985, Key::Down, false, 985, 663},   // no item below in the partial last line
      {1000, 100, Key::PageUp, false, 15, 0},    // to the caret's column in the first line
      {1000, 400, Key::PageUp, false, 60, 0},
      {1000, 100, Key::PageDown, false, 440, 102},
      {1000, 800, Key::PageDown, false, 800, 663},
      {1000, 40, Key::Home, false, 34, 0},
      {1000, 500, Key::Home, true, 0, 0},
      {1000, 40, Key::End, false, 50, 0},
      {1000, 995, Key::End, false, 999, 663},
      {1000, 40, Key::End, true, 999, 663},
      {0, 0, Key::End, true, 0, 0},
      {0, 0, Key::End, false, 0, 0},
      {0, 0, Key::Home, true, 0, 0},
      {0, 0, Key::Right, false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bytes << " bytes, caret " << r.caret << ", key " << static_cast<int>(r.key)
                                    << (r.ctrl ? " +ctrl" : ""));
    Dump d(r.bytes, 600, 300);
    // With no bytes no selection is set, and the caret starts at 0.
    if (r.bytes) d.model.SetSelection(r.caret, r.caret, false);
    EXPECT_TRUE(d.model.OnKey(r.key, r.ctrl));
    EXPECT_EQ(d.model.selection_start(), r.caret_after);
    EXPECT_EQ(d.model.selection_end(), r.caret_after);
    EXPECT_EQ(d.model.first_visible(), r.first_after);
  }
}

// Key::Other reports unhandled even with ctrl.
TEST(DumpKeys, OtherKeysAreNotHandled) {
  Dump d(100, 600, 300);
  EXPECT_FALSE(d.model.OnKey(Key::Other, true));
}

TEST(DumpSelection, SetSelectionRequests) {
  struct Row {
    bool range;
    int start, end;
    int sel_start, sel_end, first;
  } rows[] = {
      {true, 10, 5, 5, 10, 0},
      {true, -3, 2, 0, 2, 0},
      {true, 400, 420, 400, 420, 68},
      {true, 3, -1, 3, 3, 0},
      {false, 3, 8, 3, 3, 0},
      {true, 5, 1000, 0, 0, 0},   // end equal to the item count: nothing changes
      {true, 1000, 1001, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.start << ".." << r.end);
    Dump d(1000, 600, 300);
    if (!r.range) d.model.ModifyStyle(0, DCS_RANGESELECT);
    d.model.SetSelection(r.start, r.end, true);
    EXPECT_EQ(d.model.selection_start(), r.sel_start);
    EXPECT_EQ(d.model.selection_end(), r.sel_end);
    EXPECT_EQ(d.model.anchor(), r.sel_start);
    EXPECT_EQ(d.model.first_visible(), r.first);
  }
}

// A field of n bytes at f highlights f..f+n-1. Zero length, a field running past the 1000 bytes,
// or a negative start highlights nothing and copies nothing. The earlier field's item 101 must not
// stay selected unless the new field covers it.
TEST(DumpSelection, FieldRequestsOfNoBytesOrBeyondTheDataHighlightNothing) {
  struct Row {
    int first, length;
    bool highlight;
    int sel_start, sel_end;
  } rows[] = {{5, 3, true, 5, 7}, {5, 1, true, 5, 5}, {5, 0, false, -1, -1}, {990, 20, false, -1, -1},
              {-1, 2, false, -1, -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.first << "+" << r.length);
    Dump d(1000, 600, 300);
    d.model.SelectField(100, 4, false);  // an earlier field
    d.model.SelectField(r.first, r.length, true);
    EXPECT_EQ(d.model.has_highlight(), r.highlight);
    // Fails only when 101 is selected although the new highlight does not contain it.
    EXPECT_FALSE(d.model.IsSelected(101) && !(r.highlight && r.sel_start <= 101 && 101 <= r.sel_end));
    if (r.highlight) {
      EXPECT_EQ(d.model.selection_start(), r.sel_start);
      EXPECT_EQ(d.model.selection_end(), r.sel_end);
    } else {
      EXPECT_EQ(d.model.CopyText(), "");
    }
  }
}

// The anchor stays at the pressed item 20 while the other end follows the pointer, even across
// panes. Dragging above the anchor gives 5..20 and below it gives 20..30.
TEST(DumpSelection, DragFromTheAnchorFollowsThePointer) {
  Dump d(1000, 600, 300);
  auto c20 = d.Centre(20, PANE_HEX);
  d.Move(c20.first, c20.second);
  d.model.OnLButtonDown();
  EXPECT_TRUE(d.model.dragging());
  auto c5 = d.Centre(5, PANE_ASCII);
  d.Move(c5.first, c5.second, true);
  EXPECT_EQ(d.model.selection_start(), 5);
  EXPECT_EQ(d.model.selection_end(), 20);
  EXPECT_EQ(d.model.anchor(), 20);
  auto c30 = d.Centre(30, PANE_HEX);
  d.Move(c30.first, c30.second, true);
  EXPECT_EQ(d.model.selection_start(), 20);
  EXPECT_EQ(d.model.selection_end(), 30);
  // A move without the button held (released outside the window) ends the drag.
  auto c40 = d.Centre(40, PANE_HEX);
  d.Move(c40.first, c40.second, false);
  EXPECT_FALSE(d.model.dragging());
  EXPECT_EQ(d.model.selection_end(), 30);
}

TEST(DumpSelection, WithoutRangeSelectionAPressSelectsOneItemAndDoesNotDrag) {
  Dump d(1000, 600, 300);
  d.model.ModifyStyle(0, DCS_RANGESELECT);
  auto c = d.Centre(7, PANE_HEX);
  d.Move(c.first, c.second);
  d.model.OnLButtonDown();
  EXPECT_FALSE(d.model.dragging());
  EXPECT_EQ(d.model.selection_start(), 7);
}

// The bytes are 0x41..0x50. Each byte becomes two digits with no separator, and emptied data
// copies nothing.
TEST(DumpSelection, CopyTextIsTwoUpperCaseDigitsPerSelectedByte) {
  RecordingHost host;
  DumpModel m(&host);
  m.ModifyStyle(DCS_DEFAULT | DCS_RANGESELECT, 0xFFFFFFFFu);
  std::vector<uint8_t> bytes(16);
  std::iota(bytes.begin(), bytes.end(), 0x41);
  m.SetData(16, bytes.data());
  m.Layout(Rect{0, 0, 600, 300}, kMetrics);
  m.SetSelection(0, 15, false);
  EXPECT_EQ(m.CopyText(), "4142434445464748494A4B4C4D4E4F50");
  m.SetData(0, nullptr);
  EXPECT_EQ(m.CopyText(), "");
}

// A negative count is taken as zero bytes, and the address width falls back to 4 digits.
TEST(DumpData, NegativeCountIsNoBytes) {
  Dump d(10, 600, 300);
  std::vector<uint8_t> bytes(4, 0xAA);
  d.model.SetData(-5, bytes.data());
  EXPECT_EQ(d.model.item_count(), 0);
  EXPECT_EQ(d.model.address_digits(), 4);
}

TEST(DumpData, NewDataForgetsWhatThePointerWasOver) {
  Dump d(1000, 600, 300);
  d.model.SetToolTipFormat("%H");
  auto c = d.Centre(600 % 17 + 17 * 10, PANE_HEX);
  d.Move(c.first, c.second);
  ASSERT_GT(d.model.hit_item(), 0);
  ASSERT_EQ(d.model.GetCurrentItem(), d.model.hit_item());
  std::vector<uint8_t> small(3, 0x11);
  d.model.SetData(3, small.data());
  EXPECT_EQ(d.model.hit_item(), -1);
  EXPECT_EQ(d.model.hit_pane(), -1);
  EXPECT_TRUE(d.model.hot_rect().empty());
  EXPECT_EQ(d.model.tooltip_item(), -1);
  // With no hovered item the current item falls back to the caret, 0.
  EXPECT_EQ(d.model.GetCurrentItem(), 0);
}

TEST(DumpData, EmptyControlShowsAddressZeroAndNoLines) {
  Dump d(40, 600, 300);
  d.model.SetData(0, nullptr);
  d.model.Layout(Rect{0, 0, 600, 300}, kMetrics);
  EXPECT_EQ(d.model.DrawnLines(), 0);
  EXPECT_EQ(d.model.address_digits(), 4);
  EXPECT_FALSE(d.model.scrollbar_shown());
  EXPECT_EQ(d.model.GetCurrentItem(), 0);
  // ByteAt on empty data reads 0.
  EXPECT_EQ(d.model.ByteAt(0), 0);
}

TEST(DumpData, PaintPutsASelectionBeyondTheDataBackToZero) {
  Dump d(100, 600, 300);
  d.model.SetSelection(50, 60, false);
  d.model.SetData(0, nullptr);  // no bytes: the selection keeps its values ...
  EXPECT_EQ(d.model.selection_start(), 50);
  d.model.Layout(Rect{0, 0, 600, 300}, kMetrics);  // ... until the next paint
  EXPECT_EQ(d.model.selection_start(), 0);
  EXPECT_EQ(d.model.selection_end(), 0);
}

// Entering a cell loads the tip, and the next move inside the same cell activates it. Moving into
// another pane clears it. For item 18, %R gives address 0012 and %H gives its byte 0x12.
TEST(DumpMouse, TooltipLoadsOnEnteringACellAndActivatesOnTheNextMove) {
  Dump d(1000, 600, 300);
  d.model.SetToolTipFormat("%R:%H");
  auto c = d.Centre(18, PANE_HEX);
  EXPECT_EQ(d.model.OnMouseMove(c.first, c.second).tip, TipAction::Load);
  EXPECT_EQ(d.model.tooltip_item(), 18);
  EXPECT_EQ(d.model.FormatToolTip(18), "0012:12");
  EXPECT_EQ(d.model.OnMouseMove(c.first + 1, c.second).tip, TipAction::Activate);
  auto a = d.Centre(17, PANE_ADDRESS);
  EXPECT_EQ(d.model.OnMouseMove(a.first, a.second).tip, TipAction::Clear);
  EXPECT_EQ(d.model.tooltip_item(), -1);
}

// Hovering a data cell shows that item in the bar and asks for a refresh. Over the bar, or after
// leaving the window, the current item is the caret 3.
TEST(DumpMouse, ValueBarShowsTheHoveredItemElseTheCaret) {
  Dump d(1000, 600, 300);
  d.model.SetSelection(3, 3, false);
  auto c = d.Centre(40, PANE_ASCII);
  MoveResult r = d.model.OnMouseMove(c.first, c.second);
  EXPECT_TRUE(r.refresh_values);
  EXPECT_EQ(d.model.GetCurrentItem(), 40);
  r = d.model.OnMouseMove(50, 5);  // over the bar's address box: the bar keeps what it shows
  EXPECT_FALSE(r.refresh_values);
  EXPECT_EQ(d.model.GetCurrentItem(), 3);
  d.model.OnMouseLeave();
  EXPECT_EQ(d.model.GetCurrentItem(), 3);
}

// 1000 bytes make 59 lines and 20 fit a page, so positions run 0..39. Moves past either end are
// clamped: PageUp from 10 gives 0, and LineDown at 39 stays. first_visible is the position times
// 17.
TEST(DumpScroll, WheelAndScrollCodesMoveByLinesWithinTheRange) {
  struct Row {
    ScrollCode code;
    int start_pos, pos_after;
  } rows[] = {
      {ScrollCode::LineDown, 0, 1},  {ScrollCode::LineUp, 0, 0},     {ScrollCode::LineUp, 5, 4},
      {ScrollCode::PageDown, 0, 20}, {ScrollCode::PageUp, 30, 10},   {ScrollCode::PageUp, 10, 0},
      {ScrollCode::Top, 30, 0},      {ScrollCode::Bottom, 0, 39},    {ScrollCode::LineDown, 39, 39},
      {ScrollCode::EndScroll, 7, 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(r.code) << " from " << r.start_pos);
    Dump d(1000, 600, 300);  // 59 lines, 20 per page: positions 0..39
    ASSERT_EQ(d.model.scroll_max(), 39);
    d.model.ScrollTo(r.start_pos);
    d.model.OnScroll(r.code);
    EXPECT_EQ(d.model.first_visible(), r.pos_after * 17);
  }
  Dump d(1000, 600, 300);
  // Any negative delta scrolls down exactly one line.
  d.model.OnWheel(-120 * 5);  // one event, one line, whatever its size
  EXPECT_EQ(d.model.first_visible(), 17);
  d.model.OnWheel(120);
  EXPECT_EQ(d.model.first_visible(), 0);
  // OnScroll with ThumbTrack, 5 and false reports false.
  EXPECT_FALSE(d.model.OnScroll(ScrollCode::ThumbTrack, 5, false));
}

// The editor's maximum, 0x12B = 299, is the last item of 300 bytes. With the editor open, a double
// click on nothing focuses it, and one on a hex cell destroys it through the host once and selects
// that item.
TEST(DumpEditor, DoubleClickOnAnAddressOpensTheEditorOnThatLine) {
  Dump d(300, 600, 300);
  auto a = d.Centre(17, PANE_ADDRESS);
  d.Move(a.first, a.second);
  EXPECT_EQ(d.model.hit_pane(), PANE_ADDRESS);
  EXPECT_EQ(d.model.OnLButtonDblClk(), DblClickResult::EditorOpened);
  EXPECT_TRUE(d.model.editor_open());
  EXPECT_EQ(d.model.editor_item(), 17);
  EXPECT_EQ(d.model.EditorRect(), d.model.GetCellRect(17, PANE_ADDRESS));
  EXPECT_EQ(d.model.editor_maximum(), 0x12Bu);
  // A double click on nothing hands the focus to the open editor.
  d.Move(100, 5);
  EXPECT_EQ(d.model.OnLButtonDblClk(), DblClickResult::FocusEditor);
  // On a hex cell: the editor closes and the item is selected.
  auto h = d.Centre(40, PANE_HEX);
  d.Move(h.first, h.second);
  EXPECT_EQ(d.model.OnLButtonDblClk(), DblClickResult::None);
  EXPECT_FALSE(d.model.editor_open());
  EXPECT_EQ(d.host.editors_destroyed, 1);
  EXPECT_EQ(d.model.selection_start(), 40);
}

// An editor in the bar's address box starts at the caret 0x44 and pins the bar to it while the
// pointer hovers other cells.
TEST(DumpEditor, ValueBarAddressEditorStartsAtTheCaret) {
  Dump d(300, 600, 300);
  d.model.SetSelection(0x44, 0x44, false);
  d.Move(50, 5);
  EXPECT_EQ(d.model.OnLButtonDblClk(), DblClickResult::EditorOpened);
  EXPECT_EQ(d.model.editor_pane(), PANE_BAR_ADDRESS);
  EXPECT_EQ(d.model.editor_item(), 0x44);
  EXPECT_EQ(d.model.GetCurrentItem(), 0x44);
  // While the editor sits in the bar, hovering does not refresh the bar.
  auto h = d.Centre(10, PANE_HEX);
  EXPECT_FALSE(d.model.OnMouseMove(h.first, h.second).refresh_values);
  EXPECT_EQ(d.model.GetCurrentItem(), 0x44);
}

// An accepted, changed value moves the caret to it. An out-of-range value is refused: the editor
// stays open and the caret keeps 5. Unchanged text only closes. With no bytes the editor closes
// and the caret stays 0.
TEST(DumpEditor, CommitRules) {
  struct Row {
    int bytes;
    uint32_t value;
    bool in_range, modified;
    bool result;
    int caret_after;
  } rows[] = {
      {300, 0x12B, true, true, true, 0x12B},
      {300, 0x12C, false, true, false, 5},  // refused: the editor stays open
      {300, 0x20, true, false, true, 5},     // text unchanged: only closes
      {0, 5, true, true, true, 0},           // no bytes: closes, moves nothing
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bytes << " bytes, value " << r.value);
    Dump d(r.bytes, 600, 300);
    if (r.bytes) d.model.SetSelection(5, 5, false);
    ASSERT_TRUE(d.model.OpenEditor(0, PANE_BAR_ADDRESS));
    EXPECT_EQ(d.model.CommitEdit(r.value, r.in_range, r.modified, true), r.result);
    EXPECT_EQ(d.model.editor_open(), !r.result);
    EXPECT_EQ(d.model.selection_start(), r.caret_after);
  }
}

// A hex pane refuses the editor. A navigation key, a wheel turn while the editor is in the address
// column, and even an empty style change all close it. A wheel turn leaves an editor in the bar
// open.
TEST(DumpEditor, OnlyAddressPanesOpenTheEditor) {
  Dump d(300, 600, 300);
  EXPECT_FALSE(d.model.OpenEditor(3, PANE_HEX));
  EXPECT_FALSE(d.model.editor_open());
  EXPECT_TRUE(d.model.OpenEditor(3, PANE_ADDRESS));
  // Navigation keys, scrolling in the column, new data and style changes close it.
  d.model.OnKey(Key::Down, false);
  EXPECT_FALSE(d.model.editor_open());
  ASSERT_TRUE(d.model.OpenEditor(3, PANE_ADDRESS));
  d.model.OnWheel(-1);
  EXPECT_FALSE(d.model.editor_open());
  ASSERT_TRUE(d.model.OpenEditor(3, PANE_BAR_ADDRESS));
  d.model.OnWheel(-1);
  EXPECT_TRUE(d.model.editor_open());  // an editor in the bar stays
  d.model.ModifyStyle(0, 0);
  EXPECT_FALSE(d.model.editor_open());
}

}  // namespace
