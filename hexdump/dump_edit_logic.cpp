/*
 * Checks the text of the address editor. Setup stores the allowed range and returns the start
 * text: zero-padded hexadecimal, as wide as the maximum needs. OnChar and OnKey judge each typed
 * character and key against that width and range, but never change the text. Value and InRange
 * parse the text when Enter is pressed. Setup must run first, because the other methods read the
 * bounds and width it stores.
 */
#include "hexdump/dump_edit_logic.h"

#include <cstdio>
#include <utility>

#include "hexdump/dump_format.h"

namespace hexdump {

std::string DumpEditLogic::Setup(uint32_t value, uint32_t minimum, uint32_t maximum) {
  // Reversed bounds are swapped, and a start value outside the range falls back to the minimum.
  if (maximum < minimum) std::swap(minimum, maximum);
  minimum_ = minimum;
  maximum_ = maximum;
  if (value < minimum || value > maximum) value = minimum;
  max_length_ = 0;
  // The width is the count of hex digits in the maximum, e.g. 0x1FF gives 3.
  for (uint32_t v = maximum; v; v >>= 4) ++max_length_;
  char pattern[16];
  char text[16];
  // Builds a pattern such as "%.3X", so the value 0x1A prints as "01A".
  std::snprintf(pattern, sizeof pattern, "%%.%dX", max_length_);
  std::snprintf(text, sizeof text, pattern, value);
  initial_ = text;
  return initial_;
}

CharVerdict DumpEditLogic::OnChar(uint32_t ch, size_t text_length, bool has_selection, char* insert) const {
  // Characters below space, such as backspace, get normal handling.
  if (ch < 0x20) return CharVerdict::Normal;
  // A full field refuses more characters unless a selection would be replaced.
  if (static_cast<int>(text_length) >= max_length_ && !has_selection) return CharVerdict::Refuse;
  if (ch >= 'a' && ch <= 'f') ch = ch - 'a' + 'A';
  if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
    *insert = static_cast<char>(ch);
    return CharVerdict::Insert;
  }
  return CharVerdict::Refuse;
}

KeyVerdict DumpEditLogic::OnKey(EditKey key, char letter, bool ctrl, bool shift, long sel_from, long sel_to,
                                long caret, long text_length, const std::string& text) const {
  switch (key) {
    case EditKey::Enter: return InRange(text) ? KeyVerdict::Accept : KeyVerdict::Consume;
    case EditKey::Escape: return KeyVerdict::Cancel;
    case EditKey::Tab: return KeyVerdict::Consume;
    case EditKey::Up:
    case EditKey::Down:
    case EditKey::PageUp:
    case EditKey::PageDown: return KeyVerdict::Consume;
    case EditKey::Home:
    case EditKey::End: return ctrl ? KeyVerdict::Consume : KeyVerdict::Normal;
    case EditKey::Left:
      if (ctrl) return KeyVerdict::Consume;
      // Left with the caret at position 0 and no selection is consumed, and so is Right at the
      // end.
      return (sel_from == 0 && sel_to == 0) ? KeyVerdict::Consume : KeyVerdict::Normal;
    case EditKey::Right:
      if (ctrl) return KeyVerdict::Consume;
      return (caret < text_length || sel_from != sel_to) ? KeyVerdict::Normal : KeyVerdict::Consume;
    case EditKey::Letter:
      // Ctrl with A, B, D, H or O is consumed, while other letters pass through.
      if (ctrl && (letter == 'A' || letter == 'B' || letter == 'D' || letter == 'H' || letter == 'O'))
        return KeyVerdict::Consume;
      return KeyVerdict::Normal;
    case EditKey::Other: return KeyVerdict::Normal;
  }
  (void)shift;
  return KeyVerdict::Normal;
}

uint32_t DumpEditLogic::Value(const std::string& text) const { return parse_hex_value(text); }

bool DumpEditLogic::InRange(const std::string& text) const {
  uint32_t v = Value(text);
  return v >= minimum_ && v <= maximum_;
}

}  // namespace hexdump
