// CDumpCtrl: a read-only hex dump window (address, hexadecimal and character columns under a value bar),
// with hot tracking, range selection, a copy menu, template tooltips and an in-place address editor.
// Layout, hit testing, selection and keys live in hexdump::DumpModel; this class measures the font,
// paints and forwards events.
#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hexdump/dump_model.h"

class CDumpValueEdit;
class DumpToolTip;

// Colour slots of the control.
enum DumpColor {
  DUMP_COLOR_TEXT = 0,
  DUMP_COLOR_BACKGROUND,
  DUMP_COLOR_EDIT_VALID_TEXT,
  DUMP_COLOR_EDIT_VALID_BACKGROUND,
  DUMP_COLOR_EDIT_INVALID_TEXT,
  DUMP_COLOR_EDIT_INVALID_BACKGROUND,
  DUMP_COLOR_SELECTION,
  DUMP_COLOR_ADDRESS,
  DUMP_COLOR_HOTTRACK,
  DUMP_COLOR_COUNT
};

// The context menu: {command id, text}.
std::vector<std::pair<int, std::string>> dump_context_menu();

class CDumpCtrl : public wxWindow, private hexdump::DumpHost {
 public:
  static constexpr int kScrollBarId = 100;
  static constexpr int kEditorId = 1;
  static constexpr int kCopyCommand = 1000;
  static constexpr int kToolTipDelayMs = 500;
  static constexpr int kToolTipShowMs = 5000;

  CDumpCtrl();
  CDumpCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize);
  ~CDumpCtrl() override;

  // Creates the window (bordered, in the tab order, receiving every key); true on success.
  bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxBORDER_SIMPLE | wxTAB_TRAVERSAL);

  // Copies up to 0x80000 bytes; scrolls to the top and selects item 0 when there are bytes.
  void SetData(int count, const uint8_t* bytes, int unused = 0, bool redraw = true);
  void SetReadOnly(bool on) { ModifyDumpStyle(on ? hexdump::DCS_READONLY : 0, on ? 0 : hexdump::DCS_READONLY, true); }
  void EnableRangeSelection(bool on) {
    ModifyDumpStyle(on ? hexdump::DCS_RANGESELECT : 0, on ? 0 : hexdump::DCS_RANGESELECT, true);
  }
  void ModifyDumpStyle(uint32_t add, uint32_t remove, bool redraw);
  void SetSelection(int start, int end, bool scroll);
  // Selects a protocol field's bytes; no bytes or a range beyond the data leaves nothing highlighted.
  void SelectField(int first, int length, bool scroll);
  // Stores the tooltip template (UTF-8, tokens %R %H %D %O %B %A %n %t) and activates the tooltip.
  void SetToolTipFormat(const std::string& templ, bool activate = true);
  void SetFontByName(const wxString& face, int points, bool underline, bool bold, bool strike, bool italic,
                     bool redraw);
  void SetDumpFont(const wxFont& font, bool redraw);
  void ResetColors(bool redraw = false);
  void SetColor(DumpColor which, const wxColour& colour, bool redraw);
  const wxColour& GetColor(DumpColor which) const { return colors_[which]; }

  // The menu command: the selection as hexadecimal text on the clipboard.
  void CopySelection();
  bool OpenEditor(int item, int pane);
  bool CloseEditor() { return model_.CloseEditor(); }

  // Paints the whole control into any DC (the paint handler, renders into bitmaps, the benchmark).
  void PaintTo(wxDC& dc);
  // Lays the model out for the current client size and font (also done at each paint).
  void Relayout();
  hexdump::Metrics MeasureMetrics();

  hexdump::DumpModel& model() { return model_; }
  const hexdump::DumpModel& model() const { return model_; }
  CDumpValueEdit* editor() const { return editor_; }
  wxScrollBar* scroll_bar() const { return scroll_bar_; }
  bool tooltip_active() const { return tip_active_; }
  const wxString& tooltip_text() const { return tip_text_; }
  bool tooltip_shown() const;
  // Chooses an entry of the context menu at a client point; returns the command id or wxID_NONE.
  // Tests replace it to answer the menu.
  virtual int ChooseFromMenu(wxMenu& menu, const wxPoint& client_point);

 protected:
  // Input entry points, also called by tests.
  void HandleMouseMove(int x, int y, bool left_down);
  void HandleLeftDown();
  void HandleLeftUp();
  void HandleDoubleClick();
  void HandleRightDown(const wxPoint& client_point);
  // One line up or down for an up-and-down wheel, whatever its rotation; nothing for a sideways one.
  void HandleWheel(int rotation, wxMouseWheelAxis axis);
  bool HandleKey(int key_code, bool ctrl);

 private:
  void Init();
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnLeave(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnLeftDClick(wxMouseEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnMiddleDown(wxMouseEvent& event);
  void OnWheel(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnScroll(wxScrollEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnEditNotify(wxCommandEvent& event);
  void OnTipTimer(wxTimerEvent& event);

  // DumpHost
  void Invalidate() override;
  void InvalidateRect(const hexdump::Rect& r) override;
  void DestroyEditor() override;

  void SyncScrollBar();
  void ReplayMouseMove();
  void ApplyTipAction(hexdump::TipAction action);
  void DeactivateTip();
  void HideTip();
  void DrawValueBar(wxDC& dc);
  void DrawColumns(wxDC& dc, const wxRect& update);
  int CellWidth(wxDC& dc, const std::string& text);
  // Fast path for fixed-pitch fonts: the lines are composed in memory from glyphs rendered once per
  // font and copied to the DC in one go (hundreds of separate text draws would take tens of ms).
  bool ComposeColumns(wxDC& dc);
  bool ComposeInto(int width, int height, int top);
  void BuildGlyphs();

  struct Coverage {
    int16_t x, y;   // in the glyph box
    uint8_t alpha;  // 1..255
  };
  struct Glyph {
    std::vector<Coverage> coverage;
  };

  hexdump::DumpModel model_;
  std::array<wxColour, DUMP_COLOR_COUNT> colors_;
  wxFont font_;
  bool metrics_valid_ = false;
  hexdump::Metrics metrics_;
  // Widths of the cell texts of every byte, measured once per font.
  std::array<int, 256> hex_width_{};
  std::array<int, 256> char_width_{};
  bool uniform_hex_ = false;
  bool uniform_chars_ = false;
  int space_width_ = 0;
  std::array<Glyph, 128> glyphs_;
  int glyph_box_width_ = 0;
  bool glyphs_valid_ = false;
  wxBitmap compose_bitmap_;
  bool has_focus_ = false;
  wxSize last_size_;
  wxScrollBar* scroll_bar_ = nullptr;
  CDumpValueEdit* editor_ = nullptr;
  DumpToolTip* tip_ = nullptr;
  bool tip_active_ = false;
  wxString tip_text_;
  wxTimer tip_timer_;
  bool tip_waiting_ = false;
};
