// The hex dump window under Xvfb: real pointer and keys (XTest), clipboard, editor, tooltip and pixels.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "hexdump/dump_ctrl.h"
#include "hexdump/dump_value_edit.h"
#include "tests/gui/gui_test.h"

using namespace hexdump;

namespace {

// The control with its input entry points open to the tests and a context menu answered from a queue.
class TestDumpCtrl : public CDumpCtrl {
 public:
  using CDumpCtrl::CDumpCtrl;
  using CDumpCtrl::HandleKey;
  using CDumpCtrl::HandleWheel;
  // Returned as the chosen command id by every ChooseFromMenu call; wxID_NONE until a test sets a
  // command such as kCopyCommand.
  int menu_answer = wxID_NONE;
  // Counts the menus asked for, so a test can pump until a right click has been handled
  // (menus_shown > 0, then > 1).
  int menus_shown = 0;
  // Labels of the most recent menu only, because each call clears the list before filling it.
  std::vector<std::string> menu_texts;
  // Answers at once from menu_answer without calling the base, so no popup is left open waiting
  // for a real choice.
  int ChooseFromMenu(wxMenu& menu, const wxPoint&) override {
    ++menus_shown;
    menu_texts.clear();
    for (auto* item : menu.GetMenuItems()) menu_texts.push_back(item->GetItemLabelText().utf8_string());
    return menu_answer;
  }
};

// Byte i is i * 7 + 0x20 cut to eight bits: item 0x12 (18) gives 18 * 7 + 32 = 158 = 0x9E, item 40
// gives 312 - 256 = 56 = 0x38.
std::vector<uint8_t> Pattern(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 0x20);
  return v;
}

// Returns "<unreadable>" when the clipboard cannot be opened or holds no text, so that case never
// matches an expected string, not even "".
std::string ClipboardText() {
  std::string text = "<unreadable>";
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
    wxTheClipboard->Close();
  }
  return text;
}

// The tooltip template as the control's callers pass it; TooltipShowsAfterTheSecondMoveInACell
// spells out the text it gives for item 0x12.
const char* const kTemplate = "地址:%t%R%n十六进制:%t%H%n字符:%t%A";

// Shared by the fixture, the dialog test and the focus test, so each runs the control in the same
// read-only, range-selecting, tooltip-showing setup.
void SetUpLikeTheCallers(CDumpCtrl* dump) {
  dump->SetReadOnly(true);
  dump->EnableRangeSelection(true);
  dump->SetToolTipFormat(kTemplate, true);
}

class DumpWindow : public testing::Test {
 protected:
  // 5000 bytes need more lines than the 400-pixel-high control shows, so the scroll bar is visible
  // from the start; the wait and pump let layout and font metrics settle before any test reads the
  // model.
  void SetUp() override {
    frame = gui_test::MakeFrame(wxSize(700, 400));
    dump = new TestDumpCtrl(frame, wxID_ANY, wxPoint(0, 0), frame->GetClientSize());
    SetUpLikeTheCallers(dump);
    bytes = Pattern(5000);
    dump->SetData(static_cast<int>(bytes.size()), bytes.data(), 0, true);
    gui_test::WaitShown(dump);
    gui_test::Pump(50);
    // Park the pointer on the control's frame corner, over no cell: without a window manager the keyboard
    // follows the pointer.
    MoveTo(dump->ClientToScreen(wxPoint(1, 1)));
  }
  // Waits for the frame to be destroyed so the next test's frame does not share the screen with
  // it.
  void TearDown() override {
    gui_test::DestroyAndWait(frame);
  }
  // XTest moves the pointer in screen coordinates, so the cell's middle is turned from client into
  // screen coordinates; a cell spanning x 100 to 120 gives client x 110.
  wxPoint ScreenCentre(int item, int pane) {
    Rect r = dump->model().GetCellRect(item, pane);
    return dump->ClientToScreen(wxPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  // Waits up to 1000 ms for the real pointer to arrive, then pumps 30 ms more so the control has
  // handled the motion event before the caller goes on.
  void MoveTo(const wxPoint& p) {
    sim.MouseMove(p);
    gui_test::PumpUntil([&] { return dump->ScreenToClient(wxGetMousePosition()) == dump->ScreenToClient(p); }, 1000);
    gui_test::Pump(30);
  }
  // Two moves one pixel apart, both inside the cell, so the control sees a motion within the same
  // cell twice; the tooltip tests rely on this second move.
  void Hover(int item, int pane) {
    wxPoint p = ScreenCentre(item, pane);
    MoveTo(p + wxPoint(-1, 0));
    MoveTo(p);
  }

  // Produces real X input through XTest, so events go through the same path as a user's.
  wxUIActionSimulator sim;
  wxFrame* frame = nullptr;
  TestDumpCtrl* dump = nullptr;
  std::vector<uint8_t> bytes;
};

// 5000 bytes overflow the page, so the bar must be shown; 10 bytes fit, so it must be hidden
// again.
TEST_F(DumpWindow, LaysOutWithTheRealFontAndShowsTheScrollBarOnlyWhenNeeded) {
  const DumpModel& m = dump->model();
  EXPECT_GT(m.metrics().char_width, 3);
  EXPECT_GT(m.items_per_line(), 8);
  EXPECT_GT(m.lines_per_page(), 5);
  ASSERT_TRUE(dump->scroll_bar()->IsShown());
  // GetRight() is inclusive, so adding 1 gives the exclusive edge, which must equal the client
  // width: the bar sits flush against the right side.
  EXPECT_EQ(dump->scroll_bar()->GetRect().GetRight() + 1, dump->GetClientSize().x);
  EXPECT_EQ(dump->scroll_bar()->GetRect().GetTop(), m.data_rect().top);
  // Range minus thumb size is the highest thumb position, which must equal the model's highest
  // first line.
  EXPECT_EQ(dump->scroll_bar()->GetRange() - dump->scroll_bar()->GetThumbSize(), m.scroll_max());
  dump->SetData(10, bytes.data());
  gui_test::Pump(30);
  EXPECT_FALSE(dump->scroll_bar()->IsShown());
}

// A plain click makes a one-item selection; a drag keeps its anchor (20) and spans from the
// smaller to the larger item, whichever pane the pointer is over: back to 5 gives 5..20, forward
// to 30 gives 20..30.
TEST_F(DumpWindow, ClickSelectsAndDragSelectsFromTheAnchor) {
  Hover(60, PANE_HEX);
  sim.MouseClick();
  // XTest events arrive asynchronously, so the test pumps until the click has been handled instead
  // of reading the model at once.
  gui_test::PumpUntil([&] { return dump->model().selection_start() == 60; });
  EXPECT_EQ(dump->model().selection_end(), 60);

  Hover(20, PANE_HEX);
  sim.MouseDown();
  gui_test::Pump(30);
  Hover(5, PANE_ASCII);
  EXPECT_EQ(dump->model().selection_start(), 5);
  EXPECT_EQ(dump->model().selection_end(), 20);
  Hover(30, PANE_HEX);
  EXPECT_EQ(dump->model().selection_start(), 20);
  EXPECT_EQ(dump->model().selection_end(), 30);
  sim.MouseUp();
  gui_test::Pump(30);
  EXPECT_FALSE(dump->model().dragging());
}

// After the release outside, hovering over item 40 must leave 3..9 unchanged, which shows the drag
// really ended and is not waiting for a release inside.
TEST_F(DumpWindow, AReleaseOutsideTheControlEndsTheDrag) {
  Hover(3, PANE_HEX);
  sim.MouseDown();
  gui_test::Pump(30);
  Hover(9, PANE_HEX);
  // The frame is 700 pixels wide, so 900 pixels to the right of its corner is outside both the
  // frame and the control.
  MoveTo(frame->GetScreenPosition() + wxPoint(900, 300));
  sim.MouseUp();
  gui_test::Pump(30);
  Hover(40, PANE_HEX);
  EXPECT_FALSE(dump->model().dragging());
  EXPECT_EQ(dump->model().selection_start(), 3);
  EXPECT_EQ(dump->model().selection_end(), 9);
}

// Down adds one line (N items), Right adds one item, Ctrl+End goes to the last byte (4999) and
// scrolls it into view, and Home goes to the start of the caret's line.
TEST_F(DumpWindow, NavigationKeysMoveTheCaret) {
  dump->SetFocus();
  // Keys from XTest go to the focused window, so the test waits until the control has the focus.
  gui_test::PumpUntil([&] { return wxWindow::FindFocus() == dump; });
  const int N = dump->model().items_per_line();
  dump->SetSelection(2, 2, false);
  sim.Char(WXK_DOWN);
  gui_test::PumpUntil([&] { return dump->model().selection_start() != 2; });
  EXPECT_EQ(dump->model().selection_start(), 2 + N);
  sim.Char(WXK_RIGHT);
  gui_test::PumpUntil([&] { return dump->model().selection_start() != 2 + N; });
  EXPECT_EQ(dump->model().selection_start(), 3 + N);
  sim.Char(WXK_END, wxMOD_CONTROL);
  gui_test::PumpUntil([&] { return dump->model().selection_start() != 3 + N; });
  EXPECT_EQ(dump->model().selection_start(), 4999);
  EXPECT_GT(dump->model().first_visible(), 0);
  sim.Char('H', wxMOD_CONTROL);
  sim.Char(WXK_RETURN);
  sim.Char(WXK_HOME);  // handled after the two above: when it arrives they were ignored
  gui_test::PumpUntil([&] { return dump->model().selection_start() != 4999; });
  // Home goes to the first item of the line: with N = 16, 4999 % 16 = 7, so the caret lands on
  // 4992.
  EXPECT_EQ(dump->model().selection_start(), 4999 - 4999 % N);
}

// An up-and-down wheel event scrolls one line whatever its rotation; a sideways one (a tilted wheel, a
// sideways swipe) scrolls nothing. Each goes on to the parent.
TEST_F(DumpWindow, OneWheelEventScrollsOneLineASidewaysOneNoneAndEachGoesOnToTheParent) {
  // Only up-and-down events scroll: rows 1, 3 and 5 each move one line, so the control ends three
  // lines down, at item 3 * N.
  const int N = dump->model().items_per_line();
  // The frame sees every wheel after the control has scrolled, at the same place on the screen.
  std::vector<std::pair<int, int>> seen;  // {rotation, first visible item then}
  std::vector<wxPoint> seen_at;
  // Records, for each wheel reaching the frame, its rotation, the first visible item at that time
  // and its point on the screen, to compare with what the control did.
  frame->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent& e) {
    seen.emplace_back(e.GetWheelRotation(), dump->model().first_visible());
    seen_at.push_back(frame->ClientToScreen(e.GetPosition()));
  });
  // The pointer rests over item 0, so once the content has moved three lines the item under it is
  // 3 * N.
  Hover(0, PANE_HEX);
  const wxPoint at(40, 30);
  struct Row {
    int rotation;
    wxMouseWheelAxis axis;
    int lines;  // moved down
  } rows[] = {
      {-120, wxMOUSE_WHEEL_VERTICAL, 1},   {-120, wxMOUSE_WHEEL_HORIZONTAL, 0}, {-600, wxMOUSE_WHEEL_VERTICAL, 1},
      {120, wxMOUSE_WHEEL_HORIZONTAL, 0},  {-1, wxMOUSE_WHEEL_VERTICAL, 1},
  };
  std::vector<std::pair<int, int>> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rotation << " axis " << row.axis);
    const int before = dump->model().first_visible();
    // A synthesised event handed straight to the control's handler, since XTest cannot set
    // rotation, delta or axis freely.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = row.rotation;
    wheel.m_wheelDelta = 120;
    wheel.m_wheelAxis = row.axis;
    wheel.SetPosition(at);
    wheel.SetEventObject(dump);
    dump->GetEventHandler()->ProcessEvent(wheel);
    // Each row moves by exactly its own line count, whatever the rotation's size: -600 moves one
    // line just as -120 and -1 do.
    EXPECT_EQ(dump->model().first_visible(), before + row.lines * N);
    expected.emplace_back(row.rotation, dump->model().first_visible());
  }
  // The content moved under the pointer: the hot item follows it.
  EXPECT_EQ(dump->model().first_visible(), 3 * N);
  EXPECT_EQ(dump->model().hit_item(), 3 * N);
  // The frame saw each event after the control had scrolled, since the first visible item it
  // recorded matches the one taken after ProcessEvent returned.
  EXPECT_EQ(seen, expected);
  for (const wxPoint& p : seen_at) EXPECT_EQ(p, dump->ClientToScreen(at));
}

// A thumb-track position is in lines: position 3 shows item 3 * N first, and a position far past
// the end is held at scroll_max lines.
TEST_F(DumpWindow, TheScrollBarMovesTheFirstLine) {
  const int N = dump->model().items_per_line();
  wxScrollEvent track(wxEVT_SCROLL_THUMBTRACK, CDumpCtrl::kScrollBarId, 3, wxVERTICAL);
  track.SetEventObject(dump->scroll_bar());
  dump->scroll_bar()->GetEventHandler()->ProcessEvent(track);
  EXPECT_EQ(dump->model().first_visible(), 3 * N);
  wxScrollEvent beyond(wxEVT_SCROLL_THUMBTRACK, CDumpCtrl::kScrollBarId, 100000, wxVERTICAL);
  beyond.SetEventObject(dump->scroll_bar());
  dump->scroll_bar()->GetEventHandler()->ProcessEvent(beyond);
  EXPECT_EQ(dump->model().first_visible(), dump->model().scroll_max() * N);
  gui_test::Pump(30);
  // The pump lets the bar's own thumb catch up with the model after the clamped move.
  EXPECT_EQ(dump->scroll_bar()->GetThumbPosition(), dump->model().scroll_max());
}

// With 0x41..0x50 selected and the copy command chosen, the clipboard gets the bytes as upper-case
// hex pairs with no separators; the menu has one entry.
TEST_F(DumpWindow, ContextMenuCopiesTheSelectionAsHexText) {
  std::vector<uint8_t> letters(16);
  // iota from 0x41 fills the 16 bytes with 0x41 to 0x50.
  std::iota(letters.begin(), letters.end(), 0x41);
  dump->SetData(16, letters.data());
  dump->SetSelection(0, 15, false);
  dump->menu_answer = CDumpCtrl::kCopyCommand;
  Hover(3, PANE_HEX);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  gui_test::PumpUntil([&] { return dump->menus_shown > 0; });
  ASSERT_EQ(dump->menus_shown, 1);
  EXPECT_EQ(dump->menu_texts, std::vector<std::string>{"复制选定内容"});
  EXPECT_EQ(ClipboardText(), "4142434445464748494A4B4C4D4E4F50");

  // With no data the same right click, at the same pointer place, copies an empty text over the
  // earlier hex, so "" here shows the copy ran rather than a failed read.
  dump->SetData(0, nullptr);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  gui_test::PumpUntil([&] { return dump->menus_shown > 1; });
  EXPECT_EQ(ClipboardText(), "");
}

// Item 0x12 holds 0x9E (from Pattern), which the character line shows as "."; the address comes
// out as four hex digits and the value as two upper-case ones.
TEST_F(DumpWindow, TooltipShowsAfterTheSecondMoveInACell) {
  Hover(0x12, PANE_HEX);
  // Allows up to 3000 ms, since the tooltip appears only after a delay.
  ASSERT_TRUE(gui_test::PumpUntil([&] { return dump->tooltip_shown(); }, 3000));
  const uint8_t b = bytes[0x12];
  // The value line is built from the byte actually in the data so the expectation follows Pattern.
  char expected[128];
  std::snprintf(expected, sizeof expected, "地址:   0012\r\n十六进制:   %02X\r\n字符:   .", b);
  EXPECT_EQ(dump->tooltip_text().utf8_string(), expected);
}

// Each button gets a new cell (0x13, 0x14, 0x15 by the pre-increment), because after a press the
// tooltip stays hidden until the pointer moves in a cell again.
TEST_F(DumpWindow, AnyButtonPressHidesTheTooltip) {
  const struct {
    wxMouseButton button;
    const char* name;
  } presses[] = {{wxMOUSE_BTN_LEFT, "left"}, {wxMOUSE_BTN_MIDDLE, "middle"}, {wxMOUSE_BTN_RIGHT, "right"}};
  int item = 0x12;
  for (const auto& press : presses) {
    SCOPED_TRACE(press.name);
    Hover(++item, PANE_HEX);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dump->tooltip_shown(); }, 3000));
    sim.MouseDown(press.button);
    sim.MouseUp(press.button);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return !dump->tooltip_shown(); }, 1000));
    // It stays hidden until the pointer moves in a cell again.
    gui_test::Pump(30);
    EXPECT_FALSE(dump->tooltip_shown());
    // tooltip_item -1 shows the control has no cell marked for a tooltip, not merely a hidden
    // window.
    EXPECT_EQ(dump->model().tooltip_item(), -1);
  }
}

// Declared here so both colour tests can use it before its definition below.
void CheckSelectionAndAddressColours(CDumpCtrl* dump, const wxBitmap& shot);

// The same checks on what reached the screen and, in the next test, on a bitmap drawn with
// PaintTo, so both drawing paths are held to the same colours.
TEST_F(DumpWindow, SelectionAndAddressColoursOnScreen) {
  dump->SetSelection(2, 4, false);
  gui_test::Pump(30);
  CheckSelectionAndAddressColours(dump, gui_test::CaptureClient(dump));
}

TEST_F(DumpWindow, SelectionAndAddressColoursInABitmapRender) {
  dump->SetSelection(2, 4, false);
  // The DC lives in its own scope so the bitmap is released from it before the bitmap is converted
  // to an image.
  wxBitmap bitmap(dump->GetClientSize().x, dump->GetClientSize().y, 24);
  {
    wxMemoryDC dc(bitmap);
    dump->PaintTo(dc);
  }
  CheckSelectionAndAddressColours(dump, bitmap);
}

void CheckSelectionAndAddressColours(CDumpCtrl* dump, const wxBitmap& bitmap) {
  const wxImage shot = bitmap.ConvertToImage();
  const DumpModel& m = dump->model();
  const int cw = m.metrics().char_width;
  // Top row of the selection band of a selected and of an unselected hexadecimal cell.
  auto band = [&](int item) {
    Rect r = m.GetCellRect(item, PANE_HEX);
    int x = r.left - cw / 2;  // cell text start
    return wxPoint(x + cw / 2 + 2, r.top + 1);
  };
  // Item 3 lies inside the selection 2..4, so its band is cyan; item 8 lies outside and shows the
  // background.
  EXPECT_EQ(gui_test::PixelAt(shot, band(3).x, band(3).y), wxColour(0, 255, 255));
  EXPECT_EQ(gui_test::PixelAt(shot, band(8).x, band(8).y), dump->GetColor(DUMP_COLOR_BACKGROUND));
  // The character column marks exactly the character of a selected cell.
  Rect c = m.GetCellRect(2, PANE_ASCII);
  // Item 2 is selected, so its character cell is marked cyan one pixel in from its top, half a
  // character in.
  EXPECT_EQ(gui_test::PixelAt(shot, c.left + 1 + cw / 2, c.top + 1), wxColour(0, 255, 255));
  // Address digits are drawn in green, RGB(0, 176, 0): every pixel of the cell that is not background is a
  // blend of the background and that colour (how much of each depends on the font's strokes, which this
  // does not judge), and there are such pixels.
  const wxColour bg = dump->GetColor(DUMP_COLOR_BACKGROUND), ink(0, 176, 0);
  // The blend factor divides by the difference of the red parts, which must not be zero.
  ASSERT_NE(bg.Red(), ink.Red());
  Rect a = m.GetCellRect(0, PANE_ADDRESS);
  int inked = 0, strongest = 0;
  std::vector<std::string> other_colours;
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x) {
      wxColour p = gui_test::PixelAt(shot, x, y);
      if (p == bg) continue;
      ++inked;
      // t is how far the pixel's red has moved from the background toward the ink: with a
      // background red of 255, a red of 128 gives 127 / 255, about 0.5, and green and blue must
      // then sit within 3 of the same blend.
      const double t = double(bg.Red() - p.Red()) / (bg.Red() - ink.Red());
      auto blend = [t](int from, int to) { return from + t * (to - from); };
      // The largest t seen, as a whole percentage; at least 25 is required, so a cell holding only
      // faint edge pixels fails.
      strongest = std::max(strongest, int(t * 100 + 0.5));
      // t slightly above 1 is allowed for rounding; any pixel outside the blend line is kept with
      // its place and colour for the failure message.
      if (t < 0 || t > 1.01 || std::abs(p.Green() - blend(bg.Green(), ink.Green())) > 3 ||
          std::abs(p.Blue() - blend(bg.Blue(), ink.Blue())) > 3)
        other_colours.push_back(std::to_string(x) + "," + std::to_string(y) + ": " +
                                std::string(p.GetAsString(wxC2S_CSS_SYNTAX).utf8_str()));
    }
  EXPECT_GT(inked, 0);
  EXPECT_GE(strongest, 25) << "only faint address pixels";
  EXPECT_TRUE(other_colours.empty()) << other_colours.size() << " pixels not of the address colour, first "
                                     << (other_colours.empty() ? std::string() : other_colours.front());
  // The value bar is painted in the button face colour.
  EXPECT_EQ(gui_test::PixelAt(shot, 2, m.bar_rect().bottom - 3), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
}

TEST_F(DumpWindow, AProportionalFontIsDrawnCellByCell) {
  dump->SetDumpFont(wxFont(wxFontInfo(9).FaceName(wxS("DejaVu Sans"))), true);
  dump->SetSelection(0, 3, false);
  wxBitmap bitmap(dump->GetClientSize().x, dump->GetClientSize().y, 24);
  {
    wxMemoryDC dc(bitmap);
    dump->PaintTo(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  const Rect& hex = dump->model().column_rect(kColumnHex);
  const int y = dump->model().LineTop(0) + 1;
  int cyan = 0;
  // Each comparison adds 1 for a cyan pixel and 0 otherwise.
  for (int x = hex.left; x < hex.right; ++x) cyan += gui_test::PixelAt(image, x, y) == wxColour(0, 255, 255);
  EXPECT_GT(cyan, 4 * dump->model().metrics().char_width);
}

// Resizes the frame and control, selects 0x24..0x31 and hovers over 0x15, then saves the control's
// client area to the path in the environment variable, or to hexdump.png in the binary directory
// when it is not set.
TEST_F(DumpWindow, ScreenshotForTheDocumentation) {
  frame->SetClientSize(wxSize(760, 300));
  dump->SetSize(frame->GetClientSize());
  dump->SetSelection(0x24, 0x31, true);
  Hover(0x15, PANE_HEX);
  gui_test::Pump(50);
  wxBitmap shot = gui_test::CaptureClient(dump);
  const char* out = std::getenv("QUARVEX_SCREENSHOT");
  std::string path = out ? out : (std::string(QUARVEX_BINARY_DIR) + "/hexdump.png");
  EXPECT_TRUE(gui_test::SavePng(shot, path));
}

// ---- the address editor ------------------------------------------------------------------------------

class DumpEditorWindow : public DumpWindow {
 protected:
  // 300 bytes (0x12C) make the last valid address 0x12B, so addresses fit three hex digits; the
  // editor tests use both ends of that range.
  void SetUp() override {
    DumpWindow::SetUp();
    small = Pattern(300);
    dump->SetData(300, small.data());
    gui_test::Pump(30);
  }
  // Double click on the address of the item's line.
  CDumpValueEdit* OpenOnLine(int item) {
    const int N = dump->model().items_per_line();
    wxPoint p = ScreenCentre(item - (item - dump->model().first_visible()) % N, PANE_ADDRESS);
    MoveTo(p + wxPoint(-1, 0));
    MoveTo(p);
    sim.MouseDblClick();
    gui_test::PumpUntil([&] { return dump->editor() && wxWindow::FindFocus() == dump->editor(); });
    return dump->editor();
  }
  std::vector<uint8_t> small;
};

TEST_F(DumpEditorWindow, OpensOnTheLineAddressInYellowAndTurnsRedOutsideTheData) {
  const int N = dump->model().items_per_line();
  // The first item of the line holding 0x10: 16 with N = 16, but 0 with N = 24.
  const int line_start = (0x10 / N) * N;
  CDumpValueEdit* editor = OpenOnLine(0x10);
  ASSERT_NE(editor, nullptr);
  char text[8];
  std::snprintf(text, sizeof text, "%03X", line_start);
  EXPECT_EQ(editor->GetValue().utf8_string(), text);
  // Yellow with black text while the address is inside the data.
  EXPECT_EQ(editor->GetBackgroundColour(), wxColour(255, 255, 0));
  EXPECT_EQ(editor->GetForegroundColour(), wxColour(0, 0, 0));
  // 0x12C is 300, one past the last byte, so the typed text is invalid and the editor turns red
  // with white text; the lower-case c is shown upper-case.
  sim.Text("12c");
  gui_test::Pump(50);
  EXPECT_EQ(editor->GetValue().utf8_string(), "12C");
  EXPECT_FALSE(editor->is_valid());
  EXPECT_EQ(editor->GetBackgroundColour(), wxColour(255, 0, 0));
  EXPECT_EQ(editor->GetForegroundColour(), wxColour(255, 255, 255));
  // Existing comment covers the wait; after it the box's pixels can be compared with pure red.
  gui_test::Pump(500);  // the theme fades entry colours in
  wxBitmap shot = gui_test::CaptureClient(dump);
  wxRect r = editor->GetRect();
  // Most of the box is red (the theme's frame and the digits are not).
  int red = 0;
  const wxImage image = shot.ConvertToImage();
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) red += gui_test::PixelAt(image, x, y) == wxColour(255, 0, 0);
  // More than a third of the box's pixels must be exactly red; the frame and the digits are not
  // counted as red.
  EXPECT_GT(red, r.width * r.height / 3);
  // A fourth digit is refused while three fill the box.
  sim.Char('1');
  gui_test::Pump(30);
  EXPECT_EQ(editor->GetValue().utf8_string(), "12C");
  // Enter does nothing out of range.
  sim.Char(WXK_RETURN);
  gui_test::Pump(30);
  // The same editor is still open: Enter on an invalid address neither applies nor closes.
  EXPECT_EQ(dump->editor(), editor);
}

// "12b" is 299, the last byte, so Enter moves the caret there; the weak reference turns null once
// the editor window is destroyed.
TEST_F(DumpEditorWindow, EnterWithAnAddressInsideMovesTheCaretAndTheEditorGoesAfterItsHandler) {
  CDumpValueEdit* editor = OpenOnLine(0);
  ASSERT_NE(editor, nullptr);
  wxWeakRef<CDumpValueEdit> weak(editor);
  sim.Text("12b");
  sim.Char(WXK_RETURN);
  gui_test::PumpUntil([&] { return !weak; });
  EXPECT_EQ(dump->editor(), nullptr);
  EXPECT_FALSE(weak);
  EXPECT_EQ(dump->model().selection_start(), 0x12B);
  EXPECT_EQ(dump->model().selection_end(), 0x12B);
}

// Esc drops the typed "100" and leaves the caret on 7; Enter with the line's own address untouched
// closes without moving it, even though that address differs from 7.
TEST_F(DumpEditorWindow, EscAppliesNothingAndEnterUnchangedOnlyCloses) {
  dump->SetSelection(7, 7, false);
  ASSERT_NE(OpenOnLine(dump->model().items_per_line() * 2), nullptr);
  sim.Text("100");
  sim.Char(WXK_ESCAPE);
  gui_test::PumpUntil([&] { return dump->editor() == nullptr; });
  EXPECT_EQ(dump->model().selection_start(), 7);

  ASSERT_NE(OpenOnLine(dump->model().items_per_line() * 3), nullptr);
  sim.Char(WXK_RETURN);
  gui_test::PumpUntil([&] { return dump->editor() == nullptr; });
  EXPECT_EQ(dump->model().selection_start(), 7);
}

// With a single byte the editor starts empty and takes no digit, and Enter closes it with the
// caret left on 0.
TEST_F(DumpEditorWindow, OneByteGivesAnEmptyEditorThatRefusesDigits) {
  dump->SetData(1, small.data());
  gui_test::Pump(30);
  CDumpValueEdit* editor = OpenOnLine(0);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetValue().utf8_string(), "");
  sim.Text("5");
  gui_test::Pump(30);
  EXPECT_EQ(editor->GetValue().utf8_string(), "");
  sim.Char(WXK_RETURN);
  gui_test::PumpUntil([&] { return dump->editor() == nullptr; });
  EXPECT_EQ(dump->model().selection_start(), 0);
}

// ---- inside a modal dialog ---------------------------------------------------------------------------

TEST(DumpInDialog, EnterAndEscForTheControlAndItsEditorDoNotCloseTheDialog) {
  // OK is the dialog's default button, so an Enter or Esc that the control or editor let through
  // would end the modal loop early.
  wxDialog dialog(nullptr, wxID_ANY, wxS("detail"), wxPoint(60, 60), wxSize(700, 420));
  auto* dump = new TestDumpCtrl(&dialog, wxID_ANY, wxDefaultPosition, wxSize(680, 300));
  auto* ok = new wxButton(&dialog, wxID_OK, wxS("OK"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(dump, 1, wxEXPAND | wxALL, 4);
  sizer->Add(ok, 0, wxALL, 4);
  dialog.SetSizer(sizer);
  ok->SetDefault();
  SetUpLikeTheCallers(dump);
  std::vector<uint8_t> data = Pattern(300);
  dump->SetData(300, data.data());

  bool dialog_open_after_enter = false, dialog_open_after_esc = false, dialog_open_after_editor = false;
  int caret_after_editor = -1;
  // ShowModal blocks, so the steps are queued to run inside the dialog's own event loop.
  dialog.CallAfter([&] {
    wxUIActionSimulator sim;
    gui_test::WaitShown(dump);
    gui_test::Pump(50);
    sim.MouseMove(dump->ClientToScreen(wxPoint(1, 1)));  // the keyboard follows the pointer
    gui_test::Pump(50);
    dump->SetFocus();
    gui_test::PumpUntil([&] { return wxWindow::FindFocus() == dump; });
    sim.Char(WXK_RETURN);
    gui_test::Pump(50);
    // Still modal after Enter on the control itself.
    dialog_open_after_enter = dialog.IsModal();

    // Keys are the point here: the editor opens as a double click on the first address opens it.
    dump->OpenEditor(0, PANE_ADDRESS);
    gui_test::PumpUntil([&] { return wxWindow::FindFocus() == dump->editor(); });
    sim.Char(WXK_ESCAPE);
    gui_test::PumpUntil([&] { return dump->editor() == nullptr; });
    dialog_open_after_esc = dialog.IsModal();
    dump->OpenEditor(0, PANE_ADDRESS);
    gui_test::PumpUntil([&] { return wxWindow::FindFocus() == dump->editor(); });
    // "1f" is 31, inside the 300 bytes, so Enter applies it and the caret moves to 0x1F.
    sim.Text("1f");
    sim.Char(WXK_RETURN);
    gui_test::PumpUntil([&] { return dump->editor() == nullptr; });
    gui_test::Pump(50);
    dialog_open_after_editor = dialog.IsModal();
    caret_after_editor = dump->model().selection_start();
    // Ends the dialog with wxID_APPLY only if it is still open, so a ShowModal result of
    // wxID_APPLY shows no key closed it first.
    if (dialog.IsModal()) dialog.EndModal(wxID_APPLY);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_APPLY);
  EXPECT_TRUE(dialog_open_after_enter);
  EXPECT_TRUE(dialog_open_after_esc);
  EXPECT_TRUE(dialog_open_after_editor);
  EXPECT_EQ(caret_after_editor, 0x1F);
}

}  // namespace

namespace {

// A click on a cell selects it while the keyboard focus stays on the button that had it.
TEST(DumpFocus, APressSelectsWithoutTakingTheKeyboardFocus) {
  wxFrame* frame = gui_test::MakeFrame(wxSize(700, 400));
  auto* button = new wxButton(frame, wxID_ANY, wxS("other"), wxPoint(600, 360), wxSize(90, 30));
  auto* dump = new TestDumpCtrl(frame, wxID_ANY, wxPoint(0, 0), wxSize(580, 350));
  SetUpLikeTheCallers(dump);
  std::vector<uint8_t> data = Pattern(400);
  dump->SetData(400, data.data());
  gui_test::WaitShown(dump);
  wxUIActionSimulator sim;
  // The pointer goes over the button first, since without a window manager the keyboard follows
  // the pointer.
  sim.MouseMove(button->GetScreenPosition() + wxPoint(5, 5));
  gui_test::Pump(50);
  button->SetFocus();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return wxWindow::FindFocus() == button; }));
  Rect r = dump->model().GetCellRect(0, PANE_HEX);
  // 40 pixels below the middle of cell 0 lands on a later line, so a selection start other than 0
  // shows the click was handled.
  wxPoint p = dump->ClientToScreen(wxPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)) + wxPoint(0, 40);
  sim.MouseMove(p);
  gui_test::Pump(30);
  // A second move one pixel on, so the control sees a motion inside the same cell before the
  // click.
  sim.MouseMove(p + wxPoint(1, 0));
  gui_test::Pump(30);
  sim.MouseClick();
  gui_test::PumpUntil([&] { return dump->model().selection_start() != 0; });
  EXPECT_GT(dump->model().selection_start(), 0);
  EXPECT_EQ(wxWindow::FindFocus(), button);
  gui_test::DestroyAndWait(frame);
}

}  // namespace
