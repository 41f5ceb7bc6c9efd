// State, layout, hit testing, selection, navigation and editor rules of the hex dump control, without a
// window: font metrics and the client size are given, so all of it is tested headless. CDumpCtrl owns one
// DumpModel, measures the font, paints what the model laid out and forwards its events here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hexdump {

// Style flags.
constexpr uint32_t DCS_ADDRESS = 0x1;
constexpr uint32_t DCS_HEX = 0x2;
constexpr uint32_t DCS_ASCII = 0x20;
constexpr uint32_t DCS_BAR_ADDRESS = 0x100;
constexpr uint32_t DCS_BAR_HEX = 0x200;
constexpr uint32_t DCS_BAR_DECIMAL = 0x400;
constexpr uint32_t DCS_BAR_BINARY = 0x800;
constexpr uint32_t DCS_BAR_ASCII = 0x2000;
constexpr uint32_t DCS_READONLY = 0x80000;
constexpr uint32_t DCS_RANGESELECT = 0x100000;
constexpr uint32_t DCS_HOTTRACK = 0x400000;
constexpr uint32_t DCS_DEFAULT = 0x402F23;
constexpr uint32_t kBarFlags = DCS_BAR_ADDRESS | DCS_BAR_HEX | DCS_BAR_DECIMAL | DCS_BAR_BINARY | DCS_BAR_ASCII;
constexpr uint32_t kColumnFlags = DCS_ADDRESS | DCS_HEX | DCS_ASCII;

// Pane codes: value-bar fields 1..6, columns 17..22; the low four bits give the kind (1 = address).
constexpr int PANE_BAR_ADDRESS = 1;
constexpr int PANE_BAR_HEX = 2;
constexpr int PANE_BAR_DECIMAL = 3;
constexpr int PANE_BAR_BINARY = 4;
constexpr int PANE_BAR_ASCII = 6;
constexpr int PANE_ADDRESS = 17;
constexpr int PANE_HEX = 18;
constexpr int PANE_ASCII = 22;

constexpr int kMaxBytes = 0x80000;

// Value-bar fields in their order.
enum BarField { kFieldAddress = 0, kFieldHex, kFieldDecimal, kFieldBinary, kFieldChar, kFieldCount };
// Columns in their order.
enum Column { kColumnAddress = 0, kColumnHex, kColumnChar, kColumnCount };

// Value-bar captions (UTF-8) and their widths in characters (their GBK byte counts).
const char* bar_caption(int field);
int bar_caption_width(int field);

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Metrics {
  int char_width = 7;        // cw: the font's average character width
  int line_height = 14;      // lh: the font's character height times 1.2
  int scrollbar_width = 17;  // width of a vertical scroll bar
};

// Keys the control handles itself.
enum class Key { Left, Right, Up, Down, PageUp, PageDown, Home, End, Other };

// Scroll requests (from the scroll bar or the wheel).
enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbTrack, Top, Bottom, ThumbPosition, EndScroll };

// What the window has to do after the model changed; the model calls it back synchronously.
class DumpHost {
 public:
  virtual ~DumpHost() = default;
  virtual void Invalidate() {}            // repaint the whole control
  virtual void InvalidateRect(const Rect&) {}  // repaint part of it
  virtual void DestroyEditor() {}         // the editor window goes (the window defers the destruction)
};

// What a mouse move asks of the tooltip.
enum class TipAction { None, Clear, Activate, Load };

struct MoveResult {
  TipAction tip = TipAction::None;
  bool refresh_values = false;  // the value boxes show another item
};

enum class DblClickResult { None, FocusEditor, EditorOpened };

class DumpModel {
 public:
  explicit DumpModel(DumpHost* host = nullptr);

  void set_host(DumpHost* host) { host_ = host; }

  // Data and style.
  void SetData(int n, const uint8_t* bytes);
  void ModifyStyle(uint32_t add, uint32_t remove);
  uint32_t style() const { return style_; }
  bool IsPaneVisible(int pane) const;

  // Layout on the client rectangle with the given metrics: the start of a paint (resets a selection that
  // lies beyond the data, lays out columns and value bar, items per page, scroll range).
  void Layout(const Rect& client, const Metrics& metrics);

  // Selection and navigation.
  void SetSelection(int start, int end, bool scroll);
  // Selects `length` bytes from `first` (a protocol field); a request of no bytes or beyond the data
  // leaves nothing highlighted.
  void SelectField(int first, int length, bool scroll);
  bool IsSelected(int item) const { return highlight_ && item >= sel_start_ && item <= sel_end_; }
  bool has_highlight() const { return highlight_; }
  bool OnKey(Key key, bool ctrl);
  void EnsureVisible(int item);

  // Mouse. The move result tells the window what to refresh and what the tooltip does.
  MoveResult OnMouseMove(int x, int y, bool dragging_allowed = true);
  void OnMouseLeave();
  void OnLButtonDown();
  void OnLButtonUp() { dragging_ = false; }
  DblClickResult OnLButtonDblClk();

  // Scrolling: returns true when the first visible item changed.
  bool OnScroll(ScrollCode code, int track_pos = 0, bool track_ok = true);
  bool ScrollTo(int pos);
  bool OnWheel(int delta) { return OnScroll(delta > 0 ? ScrollCode::LineUp : ScrollCode::LineDown); }

  // Editor.
  bool OpenEditor(int item, int pane);  // true when the editor opened; its rectangle is EditorRect()
  bool CloseEditor();
  bool CommitEdit(uint32_t value, bool value_in_range, bool modified, bool close);
  bool editor_open() const { return editor_open_; }
  int editor_item() const { return editor_item_; }
  int editor_pane() const { return editor_pane_; }
  Rect EditorRect() const { return GetCellRect(editor_item_, editor_pane_); }
  // Value range and start value of the address editor.
  uint32_t editor_minimum() const { return 0; }
  uint32_t editor_maximum() const { return static_cast<uint32_t>(item_count_ - 1); }

  // Queries.
  struct Hit {
    int pane = -1;
    int item = -1;
  };
  Hit HitTest(int x, int y) const;
  Rect GetCellRect(int item, int pane) const;
  int GetCurrentItem() const;
  uint8_t ByteAt(int item) const { return item >= 0 && item < stored_ ? buffer_[item] : 0; }
  std::string CopyText() const;  // two upper-case hex digits per selected byte
  std::string FormatToolTip(int item) const;
  void SetToolTipFormat(const std::string& templ) { tooltip_template_ = templ; }
  const std::string& tooltip_template() const { return tooltip_template_; }

  // State for painting and tests.
  int item_count() const { return item_count_; }
  const uint8_t* data() const { return data_ ? buffer_.get() : nullptr; }
  int address_digits() const { return address_digits_; }
  int items_per_line() const { return items_per_line_; }
  // Items per line as the last layout found it (0 when not even one fits; items_per_line() is then 1).
  int laid_out_items_per_line() const { return laid_out_items_per_line_; }
  int items_per_page() const { return items_per_page_; }
  int lines_per_page() const { return lines_; }
  int first_visible() const { return first_visible_; }
  int selection_start() const { return sel_start_; }
  int selection_end() const { return sel_end_; }
  int anchor() const { return anchor_; }
  int hit_item() const { return hit_item_; }
  int hit_pane() const { return hit_pane_; }
  bool dragging() const { return dragging_; }
  const Rect& hot_rect() const { return hot_; }
  const Rect& value_box(int field) const { return value_boxes_[field]; }
  const Rect& bar_rect() const { return bar_; }
  const Rect& column_rect(int column) const { return columns_[column]; }
  const Rect& data_rect() const { return data_rect_; }
  const Rect& client_rect() const { return client_; }
  const Rect& scrollbar_rect() const { return scrollbar_; }
  const Metrics& metrics() const { return metrics_; }
  int scroll_max() const { return scroll_max_; }
  int scroll_pos() const { return scroll_pos_; }
  bool scrollbar_shown() const { return scroll_max_ > 0; }
  // Text top of line k of the data area.
  int LineTop(int k) const { return data_rect_.top + metrics_.line_height / 4 + k * metrics_.line_height; }
  // Number of lines drawn with the current layout.
  int DrawnLines() const;

  // Tooltip state.
  int tooltip_item() const { return tooltip_item_; }
  void ResetToolTipItem() { tooltip_item_ = -1; }

 private:
  void CalcDigitCounts();
  void CalcLayout();
  void CalcValueBarLayout();
  void Select(int item);
  void StayAtEnd();
  void Invalidate() {
    if (host_) host_->Invalidate();
  }
  int N() const { return items_per_line_ > 0 ? items_per_line_ : 1; }

  DumpHost* host_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool data_ = false;
  int stored_ = 0;
  int item_count_ = 0;
  uint32_t style_ = 0;
  int items_per_line_ = 1;
  int laid_out_items_per_line_ = 0;
  int items_per_page_ = 1;
  int lines_ = 1;
  int first_visible_ = 0;
  int editor_item_ = -1;
  int editor_pane_ = -1;
  bool editor_open_ = false;
  int hit_item_ = -1;
  int hit_pane_ = -1;
  int sel_start_ = 0;
  int sel_end_ = 0;
  int anchor_ = 0;
  bool highlight_ = true;
  int tooltip_item_ = -1;
  bool dragging_ = false;
  std::string tooltip_template_;
  int address_digits_ = 4;
  Metrics metrics_;
  Rect client_;
  Rect hot_;
  std::array<Rect, kFieldCount> value_boxes_{};
  Rect bar_;
  std::array<Rect, kColumnCount> columns_{};
  Rect data_rect_;
  Rect scrollbar_;
  int scroll_max_ = 0;
  int scroll_pos_ = 0;
};

// Digits per item of the value-bar fields (hexadecimal 2, decimal 3, binary 8, character 1).
int field_digits(int field, int address_digits);

}  // namespace hexdump
