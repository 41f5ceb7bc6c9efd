// Rules of the in-place address editor without a window: set-up text, typing filter, parse, range and
// key table. CDumpValueEdit applies them to its text box.
#pragma once

#include <cstdint>
#include <string>

namespace hexdump {

enum class EditKey { Enter, Escape, Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Letter, Other };

enum class KeyVerdict { Normal, Consume, Accept, Cancel };

enum class CharVerdict { Normal, Insert, Refuse };

// Notification codes of the editor to its control.
constexpr int DEN_CANCEL = 0x466;
constexpr int DEN_ACCEPT = 0x467;

class DumpEditLogic {
 public:
  // Hexadecimal set-up: range [minimum, maximum] (swapped when given the wrong way round); the value is
  // clamped to the minimum when outside. Returns the initial text: the value zero-padded to the number of
  // hexadecimal digits of the maximum.
  std::string Setup(uint32_t value, uint32_t minimum, uint32_t maximum);

  int max_length() const { return max_length_; }
  uint32_t minimum() const { return minimum_; }
  uint32_t maximum() const { return maximum_; }
  const std::string& initial_text() const { return initial_; }

  // A typed character: control characters pass to the box, hexadecimal digits are inserted upper-case
  // (*insert) unless the text is full and nothing is selected, everything else is refused.
  CharVerdict OnChar(uint32_t ch, size_t text_length, bool has_selection, char* insert) const;

  // A key press: `letter` is the upper-case letter for EditKey::Letter.
  KeyVerdict OnKey(EditKey key, char letter, bool ctrl, bool shift, long sel_from, long sel_to, long caret,
                   long text_length, const std::string& text) const;

  uint32_t Value(const std::string& text) const;
  bool InRange(const std::string& text) const;
  bool IsModified(const std::string& text) const { return text != initial_; }

 private:
  uint32_t minimum_ = 0;
  uint32_t maximum_ = 0;
  int max_length_ = 0;
  std::string initial_;
};

}  // namespace hexdump
