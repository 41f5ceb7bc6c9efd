// Value texts, cell texts, tooltip templates and the address editor's rules.
#include <gtest/gtest.h>

#include "hexdump/dump_edit_logic.h"
#include "hexdump/dump_format.h"

using namespace hexdump;

namespace {

// Address width is in bytes, two digits each: width 2 gives "001A", 3 gives "07FFFF". Binary
// writes 8 digits per byte, high byte first, joined by '-'. Char 0 gives an empty string.
TEST(DumpText, ValueTexts) {
  struct Row {
    int kind;
    uint32_t value;
    int width;
    const char* text;
  } rows[] = {
      {kKindAddress, 0x1A, 2, "001A"}, {kKindAddress, 0x7FFFF, 3, "07FFFF"}, {kKindHex, 0x0A, 1, "0A"},
      {kKindHex, 0xFF, 1, "FF"},       {kKindDecimal, 200, 1, "200"},        {kKindBinary, 0x41, 1, "01000001"},
      {kKindBinary, 0x0102, 2, "00000001-00000010"}, {kKindOctal, 8, 1, "10"}, {kKindChar, 'A', 1, "A"},
      {kKindChar, 0, 1, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(format_value(r.kind, r.value, r.width), r.text) << r.kind << " " << r.value;
}

// Decimal is right-aligned in 3 places before the blanks, so 0 is "   0 ". Char 0 leaves only the
// two blanks.
TEST(DumpText, CellTextsHaveOneBlankEachSide) {
  EXPECT_EQ(address_cell_text(0x1A, 4), " 001A ");
  EXPECT_EQ(address_cell_text(0x10000, 5), " 10000 ");
  EXPECT_EQ(address_cell_text(0x7FFFF, 5), " 7FFFF ");
  EXPECT_EQ(address_cell_text(0, 4), " 0000 ");
  EXPECT_EQ(hex_cell_text(0x4F), " 4F ");
  EXPECT_EQ(decimal_cell_text(0), "   0 ");
  EXPECT_EQ(decimal_cell_text(65), "  65 ");
  EXPECT_EQ(decimal_cell_text(255), " 255 ");
  EXPECT_EQ(binary_cell_text(0), " 00000000 ");
  EXPECT_EQ(char_cell_text('z'), " z ");
  EXPECT_EQ(char_cell_text(0), "  ");
}

// ASCII counts 1 byte and each Chinese character 2, so "十六进制:" is 4 * 2 + 1 = 9.
TEST(DumpText, GbkByteCounts) {
  EXPECT_EQ(gbk_byte_count("ASCII:"), 6);
  EXPECT_EQ(gbk_byte_count("十六进制:"), 9);
  EXPECT_EQ(gbk_byte_count(""), 0);
  EXPECT_EQ(gbk_byte_count("\xF0\x9F\x98\x80"), 2);  // not in GBK: still a double-width character
}

// %t pads with blanks to the next multiple of 4 GBK bytes, a full 4 when already on one: 6 becomes
// 8, 9 becomes 12, 8 becomes 12. The count restarts after %n ("\r\n"), so "b" gets 3 blanks. %R
// prints 4 digits for 4 and 6 for 5. %% prints %, a trailing lone % is dropped, an unknown %Z
// prints Z, and %A of 0 is empty.
TEST(DumpText, TooltipTemplateTokens) {
  struct Row {
    const char* templ;
    uint32_t address;
    uint8_t byte;
    int digits;
    const char* text;
  } rows[] = {
      {"ASCII:%t|", 0, 0, 4, "ASCII:  |"},
      {"十六进制:%t|", 0, 0, 4, "十六进制:   |"},
      {"12345678%t|", 0, 0, 4, "12345678    |"},
      {"%R%%", 0x1A, 0, 4, "001A%"},
      {"%R", 0x10000, 0, 5, "010000"},
      {"%H%", 0, 0x41, 4, "41"},
      {"%D %O %B %A", 0, 0x41, 4, "65 101 01000001 A"},
      {"[%A]", 0, 0, 4, "[]"},
      {"a%nb%tc", 0, 0, 4, "a\r\nb   c"},
      {"%Z%x", 0, 0, 4, "Zx"},
      {"", 5, 5, 4, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(format_tooltip(r.templ, r.address, r.byte, r.digits), r.text) << r.templ;
}

// Leading blanks are skipped and parsing stops at the first non-hex character ("1G" gives 1). "0x"
// and a sign are accepted, "-1" wraps to 0xFFFFFFFF, and too many digits saturate at 0xFFFFFFFF.
TEST(DumpText, ParseLikeStrtoulBase16) {
  struct Row {
    const char* text;
    uint32_t value;
  } rows[] = {{"", 0},       {"12B", 0x12B},          {" 1f", 0x1F},       {"1G", 1},
              {"0x10", 0x10}, {"FFFFFFFFF", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}, {"+A", 10}};
  for (const auto& r : rows) EXPECT_EQ(parse_hex_value(r.text), r.value) << r.text;
}

// The text is padded to the hex digits of the maximum: 0x12B gives 3. A value above the maximum
// shows as zeros. A maximum of 0 gives empty text and length 0. {7, 0xFF, 0} takes the two digits
// of 0xFF.
TEST(DumpEditLogic, SetupPadsToTheDigitsOfTheMaximum) {
  struct Row {
    uint32_t value, minimum, maximum;
    const char* text;
    int max_length;
  } rows[] = {{0x10, 0, 0x12B, "010", 3}, {0x500, 0, 0x12B, "000", 3}, {0, 0, 0, "", 0},
              {7, 0xFF, 0, "07", 2}, {0, 0, 0xFFFFFFFF, "00000000", 8}};
  for (const auto& r : rows) {
    DumpEditLogic logic;
    EXPECT_EQ(logic.Setup(r.value, r.minimum, r.maximum), r.text);
    EXPECT_EQ(logic.max_length(), r.max_length);
  }
}

// Lower-case hex letters are inserted upper-case and non-hex characters are refused. At length 3 a
// digit is refused unless a selection will be replaced. 0x08 and 0x16 pass through as Normal. A
// zero max length refuses every digit.
TEST(DumpEditLogic, TypingFilter) {
  DumpEditLogic logic;
  logic.Setup(0x10, 0, 0x12B);
  struct Row {
    uint32_t ch;
    size_t length;
    bool selection;
    CharVerdict verdict;
    char inserted;
  } rows[] = {
      {'c', 2, false, CharVerdict::Insert, 'C'}, {'7', 0, false, CharVerdict::Insert, '7'},
      {'F', 1, false, CharVerdict::Insert, 'F'}, {'g', 1, false, CharVerdict::Refuse, 0},
      {'1', 3, false, CharVerdict::Refuse, 0},   {'1', 3, true, CharVerdict::Insert, '1'},
      {0x08, 3, false, CharVerdict::Normal, 0},  {0x16, 0, false, CharVerdict::Normal, 0},
  };
  for (const auto& r : rows) {
    char inserted = 0;
    EXPECT_EQ(logic.OnChar(r.ch, r.length, r.selection, &inserted), r.verdict) << r.ch;
    EXPECT_EQ(inserted, r.inserted) << r.ch;
  }
  DumpEditLogic one_byte;
  one_byte.Setup(0, 0, 0);
  char inserted = 0;
  EXPECT_EQ(one_byte.OnChar('0', 0, false, &inserted), CharVerdict::Refuse);
}

// InRange parses the text, so empty parses as 0 and is in range. IsModified compares text, not
// value: "10" differs from the set-up "010".
TEST(DumpEditLogic, RangeAndModified) {
  DumpEditLogic logic;
  logic.Setup(0x10, 0, 0x12B);
  EXPECT_TRUE(logic.InRange("12B"));
  EXPECT_FALSE(logic.InRange("12C"));
  EXPECT_TRUE(logic.InRange(""));
  EXPECT_FALSE(logic.IsModified("010"));
  EXPECT_TRUE(logic.IsModified("10"));
}

// Enter accepts only in-range text and otherwise consumes the key; Escape cancels regardless. Tab,
// Up, PageDown, Ctrl+Home, Ctrl+H and Ctrl+A are consumed, while Ctrl+C passes. Left is consumed
// at caret 0 without a selection or with ctrl. Right is consumed at caret 3, the length. With a
// 0..3 selection both pass.
TEST(DumpEditLogic, KeyTable) {
  DumpEditLogic logic;
  logic.Setup(0x10, 0, 0x12B);
  struct Row {
    EditKey key;
    char letter;
    bool ctrl;
    long from, to, caret, length;
    const char* text;
    KeyVerdict verdict;
  } rows[] = {
      {EditKey::Enter, 0, false, 0, 0, 3, 3, "12B", KeyVerdict::Accept},
      {EditKey::Enter, 0, false, 0, 0, 3, 3, "12C", KeyVerdict::Consume},
      {EditKey::Escape, 0, false, 0, 0, 3, 3, "12C", KeyVerdict::Cancel},
      {EditKey::Tab, 0, false, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Letter, 'H', true, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Letter, 'A', true, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Letter, 'C', true, 0, 0, 0, 3, "010", KeyVerdict::Normal},
      {EditKey::Up, 0, false, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::PageDown, 0, false, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Home, 0, true, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Home, 0, false, 0, 0, 2, 3, "010", KeyVerdict::Normal},
      {EditKey::Left, 0, false, 0, 0, 0, 3, "010", KeyVerdict::Consume},
      {EditKey::Left, 0, false, 2, 2, 2, 3, "010", KeyVerdict::Normal},
      {EditKey::Left, 0, false, 0, 3, 3, 3, "010", KeyVerdict::Normal},
      {EditKey::Left, 0, true, 2, 2, 2, 3, "010", KeyVerdict::Consume},
      {EditKey::Right, 0, false, 3, 3, 3, 3, "010", KeyVerdict::Consume},
      {EditKey::Right, 0, false, 1, 1, 1, 3, "010", KeyVerdict::Normal},
      {EditKey::Right, 0, false, 0, 3, 3, 3, "010", KeyVerdict::Normal},
  };
  for (const auto& r : rows)
    EXPECT_EQ(logic.OnKey(r.key, r.letter, r.ctrl, false, r.from, r.to, r.caret, r.length, r.text), r.verdict)
        << static_cast<int>(r.key) << " " << r.letter << " ctrl " << r.ctrl << " caret " << r.caret;
}

}  // namespace
