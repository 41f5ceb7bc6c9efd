/*
 * Puts a hex dump on screen as a wxWidgets window. The window measures fonts, paints and turns
 * mouse, keyboard, scroll and focus events into calls on model_, which does the layout, selection,
 * hit testing and scrolling. The model calls back through the host methods Invalidate,
 * InvalidateRect and DestroyEditor, so it is given this window as its host at construction and
 * loses it in the destructor. Painting uses one of two paths: a pixel-composed bitmap when every
 * cell measures a whole number of character widths, or drawing text cell by cell otherwise. A
 * value editor child window and a delayed tooltip are created, moved and removed here as the model
 * reports its state.
 */
#include "hexdump/dump_ctrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/rawbmp.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

#include "hexdump/clipboard_text.h"
#include "hexdump/dump_format.h"
#include "hexdump/dump_tooltip.h"
#include "hexdump/dump_value_edit.h"

using namespace hexdump;

namespace {

// Rect keeps right and bottom edges, so width() and height() give the wxRect size.
wxRect to_wx(const Rect& r) { return wxRect(r.left, r.top, r.width(), r.height()); }

wxString ascii(const std::string& s) { return wxString::FromAscii(s.c_str()); }

}  // namespace

// Each pair is a menu command id and its UTF-8 label; HandleRightDown appends them in this order
// and acts only on kCopyCommand.
std::vector<std::pair<int, std::string>> dump_context_menu() {
  return {{CDumpCtrl::kCopyCommand, "复制选定内容"}};
}

// The model is built without a host and then pointed at this window, so its repaint and editor
// callbacks reach the control from then on.
CDumpCtrl::CDumpCtrl() : model_(nullptr) { model_.set_host(this); }

// Two-step creation: the delegated constructor binds the model, then Create makes the native
// window.
CDumpCtrl::CDumpCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : CDumpCtrl() {
  Create(parent, id, pos, size);
}

CDumpCtrl::~CDumpCtrl() {
  // The timer is stopped first so that no tip event can arrive for a control being destroyed, and
  // the model is detached so that it cannot call back into it.
  tip_timer_.Stop();
  model_.set_host(nullptr);
}

bool CDumpCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  // The whole client area is painted in OnPaint, so the background is not erased first;
  // wxWANTS_CHARS lets arrow keys and Tab reach OnKeyDown.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (!wxWindow::Create(parent, id, pos, size, style | wxWANTS_CHARS, wxS("MFCDumpCtrl"))) return false;
  Init();
  return true;
}

void CDumpCtrl::Init() {
  model_.ModifyStyle(DCS_DEFAULT, 0xFFFFFFFFu);
  // Default font: an 8-point fixed-pitch face; SetFontByName also measures it and lays out the
  // control.
  SetFontByName(wxS("Courier"), 8, false, false, false, false, false);
  ResetColors(false);
  // The bar starts hidden; SyncScrollBar shows it and places it once the content is taller than
  // the page.
  scroll_bar_ = new wxScrollBar(this, kScrollBarId, wxPoint(0, 0), wxSize(-1, 100), wxSB_VERTICAL);
  scroll_bar_->Hide();
  tip_timer_.SetOwner(this);

  Bind(wxEVT_PAINT, &CDumpCtrl::OnPaint, this);
  // An empty erase handler, because PaintTo fills the whole area itself.
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  Bind(wxEVT_SIZE, &CDumpCtrl::OnSize, this);
  Bind(wxEVT_MOTION, &CDumpCtrl::OnMotion, this);
  Bind(wxEVT_LEAVE_WINDOW, &CDumpCtrl::OnLeave, this);
  Bind(wxEVT_LEFT_DOWN, &CDumpCtrl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CDumpCtrl::OnLeftUp, this);
  Bind(wxEVT_LEFT_DCLICK, &CDumpCtrl::OnLeftDClick, this);
  Bind(wxEVT_RIGHT_DOWN, &CDumpCtrl::OnRightDown, this);
  Bind(wxEVT_RIGHT_DCLICK, &CDumpCtrl::OnRightDown, this);  // a quick second press opens the menu too
  Bind(wxEVT_MIDDLE_DOWN, &CDumpCtrl::OnMiddleDown, this);
  Bind(wxEVT_MIDDLE_DCLICK, &CDumpCtrl::OnMiddleDown, this);
  Bind(wxEVT_MOUSEWHEEL, &CDumpCtrl::OnWheel, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CDumpCtrl::OnCaptureLost, this);
  Bind(wxEVT_CHAR_HOOK, &CDumpCtrl::OnCharHook, this);
  Bind(wxEVT_KEY_DOWN, &CDumpCtrl::OnKeyDown, this);
  Bind(wxEVT_SET_FOCUS, &CDumpCtrl::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CDumpCtrl::OnFocus, this);
  Bind(wxEVT_TIMER, &CDumpCtrl::OnTipTimer, this);
  Bind(EVT_DUMP_EDIT_NOTIFY, &CDumpCtrl::OnEditNotify, this, kEditorId);
  for (auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                    wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                    wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
    Bind(type, &CDumpCtrl::OnScroll, this, kScrollBarId);
  // Recording the size now keeps the first size event with an unchanged size from closing the
  // editor.
  last_size_ = GetClientSize();
  Relayout();
}

// ---- set-up ------------------------------------------------------------------------------------------

void CDumpCtrl::SetData(int count, const uint8_t* bytes, int, bool redraw) {
  // The hovered item may no longer exist after new data, so the tip is dropped and the scroll
  // range is recomputed before any repaint. The unnamed int is not used.
  model_.SetData(count, bytes);
  DeactivateTip();
  Relayout();
  if (redraw) Refresh();
}

void CDumpCtrl::ModifyDumpStyle(uint32_t add, uint32_t remove, bool redraw) {
  model_.ModifyStyle(add, remove);
  Relayout();
  if (redraw) Refresh();
}

void CDumpCtrl::SetSelection(int start, int end, bool scroll) { model_.SetSelection(start, end, scroll); }

void CDumpCtrl::SelectField(int first, int length, bool scroll) { model_.SelectField(first, length, scroll); }

void CDumpCtrl::SetToolTipFormat(const std::string& templ, bool activate) {
  // The tip window is made on first use; the tip is active only when the template is not empty and
  // activate is set.
  if (!tip_) tip_ = new DumpToolTip(this);
  model_.SetToolTipFormat(templ);
  tip_active_ = !templ.empty() && activate;
}

void CDumpCtrl::SetFontByName(const wxString& face, int points, bool underline, bool bold, bool strike,
                              bool italic, bool redraw) {
  // The teletype family is a fallback for when the named face is not installed.
  wxFontInfo info(points);
  info.Family(wxFONTFAMILY_TELETYPE).FaceName(face).Underlined(underline).Bold(bold).Strikethrough(strike).Italic(
      italic);
  SetDumpFont(wxFont(info), redraw);
}

void CDumpCtrl::SetDumpFont(const wxFont& font, bool redraw) {
  // The editor box is sized and placed by the old font, so it is closed first. Clearing
  // metrics_valid_ makes MeasureMetrics measure again, which also rebuilds the cell widths and
  // glyph cache.
  model_.CloseEditor();
  font_ = font;
  SetFont(font_);
  metrics_valid_ = false;
  Relayout();
  if (redraw) Refresh();
}

void CDumpCtrl::ResetColors(bool redraw) {
  // Text, background and hot-track colours follow the system theme; the editor and selection
  // colours are fixed.
  colors_[DUMP_COLOR_TEXT] = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  colors_[DUMP_COLOR_BACKGROUND] = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  colors_[DUMP_COLOR_EDIT_VALID_TEXT] = wxColour(0, 0, 0);
  colors_[DUMP_COLOR_EDIT_VALID_BACKGROUND] = wxColour(255, 255, 0);
  colors_[DUMP_COLOR_EDIT_INVALID_TEXT] = wxColour(255, 255, 255);
  colors_[DUMP_COLOR_EDIT_INVALID_BACKGROUND] = wxColour(255, 0, 0);
  colors_[DUMP_COLOR_SELECTION] = wxColour(0, 255, 255);
  colors_[DUMP_COLOR_ADDRESS] = wxColour(0, 176, 0);
  colors_[DUMP_COLOR_HOTTRACK] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  if (redraw) Refresh();
}

void CDumpCtrl::SetColor(DumpColor which, const wxColour& colour, bool redraw) {
  // Indexes outside the colour table are ignored.
  if (which < 0 || which >= DUMP_COLOR_COUNT) return;
  colors_[which] = colour;
  if (redraw) Refresh();
}

// ---- metrics and layout ------------------------------------------------------------------------------

Metrics CDumpCtrl::MeasureMetrics() {
  // Results are cached until a font change clears metrics_valid_. The line height is 120% of a
  // digit's height, e.g. h = 13 gives 13 * 12 / 10 = 15; each value is kept at 1 or more.
  if (metrics_valid_) return metrics_;
  int w = 0, h = 0;
  GetTextExtent(wxS("0"), &w, &h, nullptr, nullptr, &font_);
  metrics_.char_width = std::max(w, 1);
  metrics_.line_height = std::max(h * 12 / 10, 1);
  GetTextExtent(wxS(" "), &space_width_, &h, nullptr, nullptr, &font_);
  int s = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
  // When the system reports no scroll bar width, the bar's own best width is used.
  if (s <= 0 && scroll_bar_) s = scroll_bar_->GetBestSize().x;
  metrics_.scrollbar_width = std::max(s, 1);
  // Cell widths of every byte, so painting never measures.
  uniform_hex_ = true;
  uniform_chars_ = true;
  glyphs_valid_ = false;
  // A cell width is uniform when a hex cell measures 4 character widths and a character cell 3, or
  // 2 for byte 0. Either failure sends painting to DrawColumns; glyphs_valid_ is cleared so the
  // glyph cache follows the new font.
  for (int b = 0; b < 256; ++b) {
    int cx = 0, cy = 0;
    GetTextExtent(ascii(hex_cell_text(static_cast<uint8_t>(b))), &cx, &cy, nullptr, nullptr, &font_);
    hex_width_[b] = cx;
    if (cx != 4 * metrics_.char_width) uniform_hex_ = false;
    GetTextExtent(ascii(char_cell_text(static_cast<uint8_t>(b))), &cx, &cy, nullptr, nullptr, &font_);
    char_width_[b] = cx;
    if (cx != (b == 0 ? 2 : 3) * metrics_.char_width) uniform_chars_ = false;
  }
  metrics_valid_ = true;
  return metrics_;
}

void CDumpCtrl::Relayout() {
  wxSize size = GetClientSize();
  // Negative client sizes, seen while a window is being created or hidden, are clamped to 0.
  model_.Layout(Rect{0, 0, std::max(size.x, 0), std::max(size.y, 0)}, MeasureMetrics());
  SyncScrollBar();
}

void CDumpCtrl::SyncScrollBar() {
  if (!scroll_bar_) return;
  // The range is scroll_max + lines with a thumb of lines, so positions run from 0 to scroll_max:
  // scroll_max 40 and a 10-line page give a range of 50.
  if (model_.scroll_max() > 0) {
    const int lines = std::max(model_.lines_per_page(), 1);
    scroll_bar_->SetScrollbar(model_.scroll_pos(), lines, model_.scroll_max() + lines, lines, false);
    wxRect r = to_wx(model_.scrollbar_rect());
    // The bar is resized only when its rect differs, so that layouts do not set off needless size
    // events.
    if (scroll_bar_->GetRect() != r) scroll_bar_->SetSize(r);
    if (!scroll_bar_->IsShown()) scroll_bar_->Show();
  } else if (scroll_bar_->IsShown()) {
    scroll_bar_->Hide();
  }
}

// ---- DumpHost ----------------------------------------------------------------------------------------

void CDumpCtrl::Invalidate() {
  // Host callback: the model has changed enough to need a new layout and a full repaint.
  Relayout();
  Refresh();
}

void CDumpCtrl::InvalidateRect(const Rect& r) {
  wxRect box = to_wx(r);
  // Grown by one pixel, so that a one-pixel outline drawn on the box's edge is repainted too.
  box.Inflate(1);
  RefreshRect(box);
}

void CDumpCtrl::DestroyEditor() {
  // editor_ is cleared before anything else, so a call made again while hiding finds no editor.
  // Focus goes back to the control only when the editor held it.
  CDumpValueEdit* editor = editor_;
  editor_ = nullptr;
  if (!editor) return;
  const bool had_focus = wxWindow::FindFocus() == editor;
  editor->Hide();
  if (had_focus) SetFocus();
  // Never inside the editor's own handlers: it goes once the current event has been handled. A pending
  // call of this control is dropped when the control itself goes first (and takes its child with it).
  wxWeakRef<CDumpValueEdit> weak(editor);
  // The weak reference is empty if the editor was destroyed in the meantime, so a late call does
  // nothing.
  CallAfter([weak] {
    if (weak) weak->Destroy();
  });
}

// ---- editor ------------------------------------------------------------------------------------------

bool CDumpCtrl::OpenEditor(int item, int pane) {
  // The model decides first whether the item can be edited. The layout is then redone so that
  // EditorRect gives the cell's current place.
  if (!model_.OpenEditor(item, pane)) return false;
  Relayout();
  wxRect r = to_wx(model_.EditorRect());
  editor_ = new CDumpValueEdit(this, kEditorId, r, font_);
  // Indexes 0 to 3 are valid text, valid background, invalid text and invalid background; only the
  // last call redraws.
  editor_->SetColor(0, colors_[DUMP_COLOR_EDIT_VALID_TEXT], false);
  editor_->SetColor(1, colors_[DUMP_COLOR_EDIT_VALID_BACKGROUND], false);
  editor_->SetColor(2, colors_[DUMP_COLOR_EDIT_INVALID_TEXT], false);
  editor_->SetColor(3, colors_[DUMP_COLOR_EDIT_INVALID_BACKGROUND], true);
  editor_->Setup(static_cast<uint32_t>(model_.editor_item()), model_.editor_minimum(), model_.editor_maximum());
  editor_->SetFocus();
  // Scrolling to the caret moves the GTK entry's cursor: before selecting, so the selection stays.
  editor_->ShowPosition(editor_->GetLastPosition());
  editor_->SelectAll();
  Refresh();
  return true;
}

void CDumpCtrl::OnEditNotify(wxCommandEvent& event) {
  // Notifications from any window other than the current editor are ignored, e.g. one already
  // hidden and waiting for its CallAfter destruction.
  if (!editor_ || event.GetEventObject() != editor_) return;
  if (event.GetInt() == DEN_ACCEPT) {
    CDumpValueEdit* editor = editor_;
    // The model receives the value together with the editor's range check and modified flag, and
    // decides whether to store it.
    model_.CommitEdit(DumpEditNotifyValue(event), editor->IsValueInRange(), editor->IsModified(), true);
  } else if (event.GetInt() == DEN_CANCEL) {
    model_.CloseEditor();
    Refresh();
  }
}

// ---- painting ----------------------------------------------------------------------------------------

void CDumpCtrl::OnPaint(wxPaintEvent&) {
  // The buffered DC draws into a bitmap first and shows it when painting is done, so the screen
  // never shows the cleared background alone.
  wxAutoBufferedPaintDC dc(this);
  PaintTo(dc);
  // The bar follows the layout of this paint (the size or the data may have changed since).
  if (scroll_bar_ && (model_.scroll_max() > 0) != scroll_bar_->IsShown()) CallAfter([this] { SyncScrollBar(); });
}

void CDumpCtrl::PaintTo(wxDC& dc) {
  wxRect update = GetUpdateClientRect();
  wxSize size = GetClientSize();
  // An empty update region means the whole client area.
  if (update.IsEmpty()) update = wxRect(0, 0, size.x, size.y);
  // The layout is redone with the current size, which may have changed since the last Relayout.
  model_.Layout(Rect{0, 0, size.x, size.y}, MeasureMetrics());

  dc.SetBackground(wxBrush(colors_[DUMP_COLOR_BACKGROUND]));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colors_[DUMP_COLOR_BACKGROUND]));
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetFont(font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(colors_[DUMP_COLOR_TEXT]);

  DrawValueBar(dc);
  // The composed path draws all columns in one bitmap; DrawColumns runs only when that path
  // declines.
  if (!ComposeColumns(dc)) DrawColumns(dc, update);

  const Rect& hot = model_.hot_rect();
  if (!hot.empty() && (model_.style() & DCS_HOTTRACK)) {
    dc.SetPen(wxPen(colors_[DUMP_COLOR_HOTTRACK], 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(to_wx(hot));
  }
  // A dotted outline around the whole control marks keyboard focus.
  if (has_focus_) {
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
  }
}

int CDumpCtrl::CellWidth(wxDC& dc, const std::string& text) { return dc.GetTextExtent(ascii(text)).x; }

void CDumpCtrl::DrawValueBar(wxDC& dc) {
  // The bar is drawn only when the style holds one of the bar's flags.
  if (!(model_.style() & kBarFlags)) return;
  const Metrics& m = model_.metrics();
  const int cw = m.char_width;
  const Rect& bar = model_.bar_rect();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  dc.DrawRectangle(to_wx(bar));
  // Light top and left edges with shadowed bottom and right edges give the bar a raised look.
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
  dc.DrawLine(bar.left, bar.top, bar.right, bar.top);
  dc.DrawLine(bar.left, bar.top, bar.left, bar.bottom);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.DrawLine(bar.left, bar.bottom - 1, bar.right, bar.bottom - 1);
  dc.DrawLine(bar.right - 1, bar.top, bar.right - 1, bar.bottom);

  const int item = model_.GetCurrentItem();
  // With no items the fields show byte 0.
  const uint8_t value = model_.item_count() > 0 ? model_.ByteAt(item) : 0;
  const int A = model_.address_digits();
  for (int f = 0; f < kFieldCount; ++f) {
    const Rect& box = model_.value_box(f);
    if (box.empty()) continue;
    const int c = bar_caption_width(f);
    dc.SetTextForeground(colors_[DUMP_COLOR_TEXT]);
    // Each caption ends one character left of its value box, e.g. a 4-character caption starts 5
    // character widths before box.left.
    dc.DrawText(wxString::FromUTF8(bar_caption(f)) + wxS(":"), box.left - (c + 1) * cw, box.top);
    std::string text;
    switch (f) {
      case kFieldAddress: text = address_cell_text(static_cast<uint32_t>(std::max(item, 0)), A); break;
      case kFieldHex: text = hex_cell_text(value); break;
      case kFieldDecimal: text = decimal_cell_text(value); break;
      case kFieldBinary: text = binary_cell_text(value); break;
      case kFieldChar: text = char_cell_text(value); break;
    }
    const int e = CellWidth(dc, text);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colors_[DUMP_COLOR_BACKGROUND]));
    // Only the value's own width is cleared behind it; the character field gets one pixel more.
    if (f == kFieldChar)
      dc.DrawRectangle(box.left, box.top, e + 1, box.bottom - box.top);
    else
      dc.DrawRectangle(box.left, box.top, e, box.bottom - box.top);
    dc.DrawText(ascii(text), box.left, box.top);
  }
}

// Draws the address, hex and character columns text by text for lines that meet the update rect.
// Used when the measured cell widths are not uniform.
void CDumpCtrl::DrawColumns(wxDC& dc, const wxRect& update) {
  const Metrics& m = model_.metrics();
  const int cw = m.char_width, lh = m.line_height;
  const int N = model_.laid_out_items_per_line();
  const int lines = model_.DrawnLines();
  const int n = model_.item_count();
  const int first = model_.first_visible();
  const uint8_t* data = model_.data();
  const uint32_t style = model_.style();
  if (N <= 0 || lines <= 0 || !data) return;
  const wxBrush selection(colors_[DUMP_COLOR_SELECTION]);
  const Rect& addr_col = model_.column_rect(kColumnAddress);
  const Rect& hex_col = model_.column_rect(kColumnHex);
  const Rect& char_col = model_.column_rect(kColumnChar);
  std::string line_text;
  line_text.reserve(static_cast<size_t>(3 * N + 2));
  static const char kDigits[] = "0123456789ABCDEF";
  const int space = space_width_;  // the blank in front of a character

  for (int k = 0; k < lines; ++k) {
    const int y = model_.LineTop(k);
    // Lines that lie wholly outside the update rect are skipped.
    if (y + lh < update.GetTop() || y > update.GetBottom()) continue;
    const int start = first + k * N;
    const int end = std::min(start + N, n);

    if (style & DCS_ADDRESS) {
      dc.SetTextForeground(colors_[DUMP_COLOR_ADDRESS]);
      dc.DrawText(ascii(address_cell_text(static_cast<uint32_t>(start), model_.address_digits())), addr_col.left, y);
    }
    if (style & DCS_HEX) {
      dc.SetTextForeground(colors_[DUMP_COLOR_TEXT]);
      // Selection behind the cells first, then the text.
      int x = hex_col.left;
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(selection);
      // Hex cells overlap by one character width: a cell of e = 32 pixels with cw = 8 advances 24.
      // The selection is inset so that it covers the two digits, e.g. from x + 5 for 21 pixels.
      for (int i = start; i < end; ++i) {
        const int e = hex_width_[data[i]];
        if (model_.IsSelected(i))
          dc.DrawRectangle(x + cw / 2 + 1, y + 1, (e - (cw / 2 + 2)) - (cw / 2 + 1), lh - 2);
        x += e - cw;
      }
      // Each byte adds 3 characters to the single line text, which is the advance of 3 character
      // widths that cell-by-cell drawing would use.
      if (uniform_hex_) {
        // Cells of a fixed-pitch font overlap by their blanks: one text per line puts every digit where
        // the cell-by-cell drawing would.
        line_text.assign(1, ' ');
        for (int i = start; i < end; ++i) {
          line_text += kDigits[data[i] >> 4];
          line_text += kDigits[data[i] & 0xF];
          line_text += ' ';
        }
        dc.DrawText(ascii(line_text), hex_col.left, y);
      } else {
        x = hex_col.left;
        for (int i = start; i < end; ++i) {
          dc.DrawText(ascii(hex_cell_text(data[i])), x, y);
          x += hex_width_[data[i]] - cw;
        }
      }
    }
    if (style & DCS_ASCII) {
      dc.SetTextForeground(colors_[DUMP_COLOR_TEXT]);
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(selection);
      for (int i = start; i < end; ++i) {
        // Characters are one pixel more than a character width apart. Selection is drawn only when
        // the cell is wider than its two blank character widths.
        const int x = char_col.left + (i - start) * (cw + 1);
        const int e = char_width_[data[i]];
        if (model_.IsSelected(i) && e - 2 * cw > 0) dc.DrawRectangle(x + cw, y + 1, e - 2 * cw, lh - 2);
      }
      for (int i = start; i < end; ++i) {
        // Bytes 0 and space have no glyph to draw; the text starts one space width into the cell.
        if (data[i] == 0 || data[i] == ' ') continue;
        const int x = char_col.left + (i - start) * (cw + 1);
        dc.DrawText(ascii(byte_char_text(data[i])), x + space, y);
      }
    }
  }
}

// ---- input -------------------------------------------------------------------------------------------

void CDumpCtrl::HandleMouseMove(int x, int y, bool left_down) {
  // Once the model has ended a drag, the mouse capture taken in HandleLeftDown is released. The
  // move's tip action is applied last.
  MoveResult r = model_.OnMouseMove(x, y, left_down);
  if (!model_.dragging() && HasCapture()) ReleaseMouse();
  ApplyTipAction(r.tip);
}

void CDumpCtrl::HandleLeftDown() {
  // A press drops any tip; the capture keeps moves outside the window reaching the model for as
  // long as it drags.
  DeactivateTip();
  model_.ResetToolTipItem();
  model_.OnLButtonDown();
  if (model_.dragging() && !HasCapture()) CaptureMouse();
}

void CDumpCtrl::HandleLeftUp() {
  model_.OnLButtonUp();
  if (HasCapture()) ReleaseMouse();
}

void CDumpCtrl::HandleDoubleClick() {
  // When the model reports an open editor, its side is closed and the box is made again through
  // OpenEditor, which reopens it and places the editor window.
  switch (model_.OnLButtonDblClk()) {
    case DblClickResult::FocusEditor:
      if (editor_) editor_->SetFocus();
      break;
    case DblClickResult::EditorOpened: {
      // The model has opened its side; create the box over the cell.
      model_.CloseEditor();
      OpenEditor(model_.editor_item(), model_.editor_pane());
      break;
    }
    case DblClickResult::None: break;
  }
}

int CDumpCtrl::ChooseFromMenu(wxMenu& menu, const wxPoint& client_point) {
  // Returns the chosen command id, or wxID_NONE when the menu is dismissed.
  return GetPopupMenuSelectionFromUser(menu, client_point);
}

void CDumpCtrl::HandleRightDown(const wxPoint& client_point) {
  DeactivateTip();
  model_.ResetToolTipItem();
  wxMenu menu;
  for (const auto& [id, text] : dump_context_menu()) menu.Append(id, wxString::FromUTF8(text));
  if (ChooseFromMenu(menu, client_point) == kCopyCommand) CopySelection();
}

void CDumpCtrl::CopySelection() { copy_text_to_clipboard(model_.CopyText()); }

void CDumpCtrl::HandleWheel(int rotation, wxMouseWheelAxis axis) {
  // A sideways wheel (a tilted wheel, a sideways swipe) has no sideways scroll here to move.
  if (rotation == 0 || axis != wxMOUSE_WHEEL_VERTICAL) return;
  DeactivateTip();
  model_.ResetToolTipItem();
  // After a scroll the content moves under a still pointer, so the move is replayed to update the
  // hot item and the tip.
  if (model_.OnWheel(rotation)) ReplayMouseMove();
}

bool CDumpCtrl::HandleKey(int key_code, bool ctrl) {
  Key key = Key::Other;
  // Main and numpad keys map to the same move. Any other key returns false so that the caller
  // passes the event on.
  switch (key_code) {
    case WXK_LEFT: case WXK_NUMPAD_LEFT: key = Key::Left; break;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: key = Key::Right; break;
    case WXK_UP: case WXK_NUMPAD_UP: key = Key::Up; break;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: key = Key::Down; break;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: key = Key::PageUp; break;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: key = Key::PageDown; break;
    case WXK_HOME: case WXK_NUMPAD_HOME: key = Key::Home; break;
    case WXK_END: case WXK_NUMPAD_END: key = Key::End; break;
    default: return false;
  }
  return model_.OnKey(key, ctrl);
}

void CDumpCtrl::ReplayMouseMove() {
  // Uses the pointer's current screen position, as no mouse event carries one here.
  wxPoint p = ScreenToClient(wxGetMousePosition());
  HandleMouseMove(p.x, p.y, wxGetMouseState().LeftIsDown());
}

void CDumpCtrl::OnMotion(wxMouseEvent& event) {
  HandleMouseMove(event.GetX(), event.GetY(), event.LeftIsDown());
  // Skipped so that parent handlers see the move too.
  event.Skip();
}

void CDumpCtrl::OnLeave(wxMouseEvent& event) {
  model_.OnMouseLeave();
  HideTip();
  event.Skip();
}

void CDumpCtrl::OnLeftDown(wxMouseEvent& event) {
  // Hit state as of this point (a press may come without a move before it).
  HandleMouseMove(event.GetX(), event.GetY(), true);
  HandleLeftDown();
}

void CDumpCtrl::OnLeftUp(wxMouseEvent& event) {
  HandleLeftUp();
  event.Skip();
}

void CDumpCtrl::OnLeftDClick(wxMouseEvent& event) {
  HandleMouseMove(event.GetX(), event.GetY(), true);
  HandleDoubleClick();
}

void CDumpCtrl::OnRightDown(wxMouseEvent& event) { HandleRightDown(event.GetPosition()); }

void CDumpCtrl::OnMiddleDown(wxMouseEvent& event) {
  DeactivateTip();
  model_.ResetToolTipItem();
  event.Skip();
}

void CDumpCtrl::OnWheel(wxMouseEvent& event) {
  HandleWheel(event.GetWheelRotation(), event.GetWheelAxis());
  // Then the wheel goes on up the parents, as an unhandled wheel does, until a window takes it: the window
  // around the control may scroll or zoom with it too.
  wxMouseEvent up(event);
  const wxPoint screen = ClientToScreen(event.GetPosition());
  for (wxWindow* w = GetParent(); w; w = w->GetParent()) {
    up.SetPosition(w->ScreenToClient(screen));
    up.Skip(false);
    if (w->GetEventHandler()->ProcessEvent(up) || w->IsTopLevel()) break;
  }
}

// Losing capture ends a drag as a button release would.
void CDumpCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) { model_.OnLButtonUp(); }

void CDumpCtrl::OnCharHook(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  // These Ctrl combinations, and Enter without Ctrl while no editor is open, end here: not
  // skipping a char hook event keeps it from being processed further.
  if (event.ControlDown() && (code == 'A' || code == 'B' || code == 'D' || code == 'H' || code == 'O')) return;
  if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && !event.ControlDown() && !model_.editor_open()) return;
  event.Skip();
}

void CDumpCtrl::OnKeyDown(wxKeyEvent& event) {
  if (HandleKey(event.GetKeyCode(), event.ControlDown())) return;
  // wxWANTS_CHARS keeps Tab here, so focus navigation is started by hand.
  if (event.GetKeyCode() == WXK_TAB) {
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  event.Skip();
}

void CDumpCtrl::OnScroll(wxScrollEvent& event) {
  DeactivateTip();
  model_.ResetToolTipItem();
  // Every scroll event type is handled as thumb tracking at the bar's position, which is already
  // the target for line and page moves too.
  if (model_.OnScroll(ScrollCode::ThumbTrack, event.GetPosition())) ReplayMouseMove();
}

void CDumpCtrl::OnFocus(wxFocusEvent& event) {
  // The repaint adds or removes the dotted focus outline.
  has_focus_ = event.GetEventType() == wxEVT_SET_FOCUS;
  Refresh();
  event.Skip();
}

void CDumpCtrl::OnSize(wxSizeEvent& event) {
  // Layouts re-send the same size; only a real change moves the cells under the editor.
  const wxSize size = GetClientSize();
  if (size == last_size_) {
    event.Skip();
    return;
  }
  last_size_ = size;
  // The editor box would no longer lie over its cell after a real size change, so it is closed.
  model_.CloseEditor();
  Relayout();
  Refresh();
  event.Skip();
}

// ---- tooltip -----------------------------------------------------------------------------------------

bool CDumpCtrl::tooltip_shown() const { return tip_ && tip_->IsShown(); }

void CDumpCtrl::ApplyTipAction(TipAction action) {
  // Clear drops the text, Load formats the hit item's text but shows nothing, and Activate starts
  // the wait after which OnTipTimer shows the loaded text.
  switch (action) {
    case TipAction::None: break;
    case TipAction::Clear:
      tip_text_.clear();
      DeactivateTip();
      break;
    case TipAction::Activate:
      tip_active_ = !model_.tooltip_template().empty();
      // Appears once the pointer has rested for the delay; moves restart the wait.
      if (tip_active_ && !tooltip_shown()) {
        tip_waiting_ = true;
        tip_timer_.StartOnce(kToolTipDelayMs);
      }
      break;
    case TipAction::Load:
      DeactivateTip();
      tip_text_ = wxString::FromUTF8(model_.FormatToolTip(model_.hit_item()));
      break;
  }
}

void CDumpCtrl::DeactivateTip() {
  // Clears both flags and stops the timer, so a pending timer event neither shows nor keeps the
  // tip.
  tip_active_ = false;
  tip_waiting_ = false;
  tip_timer_.Stop();
  HideTip();
}

void CDumpCtrl::HideTip() {
  if (tip_ && tip_->IsShown()) tip_->Hide();
}

void CDumpCtrl::OnTipTimer(wxTimerEvent&) {
  // The timer serves twice: while tip_waiting_ is set it is the delay before showing, otherwise
  // its expiry ends the show time and hides the tip.
  if (!tip_waiting_) {
    HideTip();
    return;
  }
  tip_waiting_ = false;
  if (!tip_active_ || tip_text_.empty() || !IsShownOnScreen()) return;
  wxPoint mouse = wxGetMousePosition();
  // Nothing is shown when the pointer has left the client area during the delay. The tip sits 20
  // pixels below the pointer and stays for kToolTipShowMs.
  if (!GetClientRect().Contains(ScreenToClient(mouse))) return;
  if (!tip_) tip_ = new DumpToolTip(this);
  tip_->SetText(tip_text_);
  tip_->ShowAt(mouse + wxPoint(0, 20));
  tip_timer_.StartOnce(kToolTipShowMs);
}

// ---- composed painting -------------------------------------------------------------------------------

void CDumpCtrl::BuildGlyphs() {
  // Renders each printable ASCII character white on black, one pixel from the left of a box one
  // line high. Every lit pixel is kept as a coverage entry whose alpha is the mean of its red,
  // green and blue.
  const int cw = metrics_.char_width, lh = metrics_.line_height;
  // One pixel each side for glyphs that overhang their advance.
  glyph_box_width_ = cw + 2;
  wxBitmap box(glyph_box_width_, lh, 24);
  wxMemoryDC mem(box);
  mem.SetFont(font_);
  mem.SetBackground(*wxBLACK_BRUSH);
  mem.SetTextForeground(*wxWHITE);
  mem.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  for (int c = 0x21; c < 0x7F; ++c) {
    mem.Clear();
    mem.DrawText(wxString(static_cast<wxChar>(c)), 1, 0);
    // The bitmap is taken out of the memory DC so that its pixels are complete before conversion,
    // then selected again for the next character.
    mem.SelectObject(wxNullBitmap);
    wxImage image = box.ConvertToImage();
    mem.SelectObject(box);
    Glyph& g = glyphs_[c];
    g.coverage.clear();
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < glyph_box_width_; ++x) {
        int a = (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y)) / 3;
        if (a > 0) g.coverage.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint8_t>(a)});
      }
  }
  mem.SelectObject(wxNullBitmap);
  glyphs_valid_ = true;
}

bool CDumpCtrl::ComposeColumns(wxDC& dc) {
  // Returns false only when cell widths are not uniform or pixel access fails, so PaintTo falls
  // back to DrawColumns; empty content counts as drawn.
  if (!uniform_hex_ || !uniform_chars_) return false;
  const int N = model_.laid_out_items_per_line();
  const int lines = model_.DrawnLines();
  const uint8_t* data = model_.data();
  if (N <= 0 || lines <= 0 || !data) return true;  // nothing to draw
  if (!glyphs_valid_) BuildGlyphs();

  // The composed area: from the first line's top to the last line's bottom, left of the scroll bar.
  const int top = model_.LineTop(0);
  const int height = model_.LineTop(lines) - top;
  const Rect& char_col = model_.column_rect(kColumnChar);
  // The width reaches the right-most column edge plus two pixels for glyphs that overhang it.
  const int width = std::max({char_col.right, model_.column_rect(kColumnHex).right,
                              model_.column_rect(kColumnAddress).right}) + 2;
  if (width <= 0 || height <= 0) return true;
  // The bitmap is kept between paints and made again only when its size changes.
  if (!compose_bitmap_.IsOk() || compose_bitmap_.GetWidth() != width || compose_bitmap_.GetHeight() != height)
    compose_bitmap_ = wxBitmap(width, height, 24);
  if (!ComposeInto(width, height, top)) return false;
  // The pixel access has ended: the bitmap can be drawn.
  dc.DrawBitmap(compose_bitmap_, 0, top, false);
  return true;
}

bool CDumpCtrl::ComposeInto(int width, int height, int top) {
  const Metrics& m = model_.metrics();
  const int cw = m.char_width, lh = m.line_height;
  const int N = model_.laid_out_items_per_line();
  const int lines = model_.DrawnLines();
  const uint8_t* data = model_.data();
  const Rect& char_col = model_.column_rect(kColumnChar);
  wxNativePixelData pixels(compose_bitmap_);
  // When the pixel data cannot be reached, composition gives up and the caller draws text instead.
  if (!pixels) return false;
  using Format = wxNativePixelData::Iterator::PixelFormat;
  constexpr int kBpp = Format::SizePixel;
  wxNativePixelData::Iterator origin(pixels);
  uint8_t* base = reinterpret_cast<uint8_t*>(origin.m_ptr);
  const int stride = pixels.GetRowStride();

  struct Rgb {
    uint8_t r, g, b;
  };
  auto rgb = [](const wxColour& c) { return Rgb{c.Red(), c.Green(), c.Blue()}; };
  const Rgb background = rgb(colors_[DUMP_COLOR_BACKGROUND]);
  const Rgb text = rgb(colors_[DUMP_COLOR_TEXT]);
  const Rgb address = rgb(colors_[DUMP_COLOR_ADDRESS]);
  const Rgb selection = rgb(colors_[DUMP_COLOR_SELECTION]);

  // Takes client coordinates, shifts y by top into bitmap rows, and clips to the bitmap; a
  // clipped-away range fills nothing.
  auto fill = [&](int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0 - top, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1 - top, height);
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = base + y * stride + x0 * kBpp;
      for (int x = x0; x < x1; ++x, p += kBpp) {
        p[Format::RED] = c.r;
        p[Format::GREEN] = c.g;
        p[Format::BLUE] = c.b;
      }
    }
  };
  // A glyph whose advance starts at x (client coordinates), its line's text top at y.
  auto glyph = [&](int ch, int x, int y, Rgb c) {
    // Spaces and non-printable bytes have no glyph. Each coverage pixel blends the colour over
    // what is there: alpha 128 of black over white gives (0 * 128 + 255 * 127) / 255 = 127.
    if (ch <= 0x20 || ch >= 0x7F) return;
    // x - 1 undoes the one-pixel margin that BuildGlyphs left at the glyph box's left.
    const int bx = x - 1, by = y - top;
    for (const Coverage& cov : glyphs_[ch].coverage) {
      const int gx = bx + cov.x, gy = by + cov.y;
      if (gx < 0 || gx >= width || gy < 0 || gy >= height) continue;
      uint8_t* p = base + gy * stride + gx * kBpp;
      const int a = cov.alpha, na = 255 - cov.alpha;
      p[Format::RED] = static_cast<uint8_t>((c.r * a + p[Format::RED] * na) / 255);
      p[Format::GREEN] = static_cast<uint8_t>((c.g * a + p[Format::GREEN] * na) / 255);
      p[Format::BLUE] = static_cast<uint8_t>((c.b * a + p[Format::BLUE] * na) / 255);
    }
  };
  auto text_at = [&](const std::string& s, int x, int y, Rgb c) {
    for (size_t i = 0; i < s.size(); ++i) glyph(static_cast<unsigned char>(s[i]), x + static_cast<int>(i) * cw, y, c);
  };

  // Background: one row filled, copied to the others.
  fill(0, top, width, top + 1, background);
  // Each row copies only width * kBpp bytes, the width of the filled first row.
  for (int y = 1; y < height; ++y) std::memcpy(base + y * stride, base, static_cast<size_t>(width * kBpp));
  const int n = model_.item_count();
  const int first = model_.first_visible();
  const uint32_t style = model_.style();
  const Rect& addr_col = model_.column_rect(kColumnAddress);
  const Rect& hex_col = model_.column_rect(kColumnHex);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int k = 0; k < lines; ++k) {
    const int y = model_.LineTop(k);
    const int start = first + k * N;
    const int end = std::min(start + N, n);
    if (style & DCS_ADDRESS)
      text_at(address_cell_text(static_cast<uint32_t>(start), model_.address_digits()), addr_col.left, y, address);
    if (style & DCS_HEX) {
      for (int i = start; i < end; ++i) {
        // Digits sit at x + cw and x + 2 * cw. The selection matches DrawColumns with e = 4 * cw:
        // for cw = 8 it runs from x + 5 to x + 26.
        const int x = hex_col.left + (i - start) * 3 * cw;  // cell " XX " of 4 cw, cells 3 cw apart
        if (model_.IsSelected(i)) fill(x + cw / 2 + 1, y + 1, x + 4 * cw - (cw / 2 + 2), y + lh - 1, selection);
        glyph(kDigits[data[i] >> 4], x + cw, y, text);
        glyph(kDigits[data[i] & 0xF], x + 2 * cw, y, text);
      }
    }
    if (style & DCS_ASCII) {
      for (int i = start; i < end; ++i) {
        const int x = char_col.left + (i - start) * (cw + 1);
        // Byte 0 has neither a glyph nor a selection fill here.
        if (data[i] == 0) continue;
        // The selection covers one character width after the cell's blank, as DrawColumns does
        // when e = 3 * cw.
        if (model_.IsSelected(i)) fill(x + cw, y + 1, x + 2 * cw, y + lh - 1, selection);
        const std::string c = byte_char_text(data[i]);
        glyph(static_cast<unsigned char>(c[0]), x + cw, y, text);
      }
    }
  }
  return true;
}
