// Texts of the hex dump control: value texts, cell texts, tooltip templates, GBK widths.
// Plain functions without wx, so they are tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hexdump {

// Kinds of value text.
enum ValueKind { kKindAddress = 0, kKindHex = 1, kKindDecimal = 2, kKindBinary = 3, kKindOctal = 4, kKindChar = 5 };

// The value as text of the given kind; `width` is the value's width in bytes (hexadecimal texts have at
// least 2 * width digits, binary texts 8 * width digits in groups of eight joined by '-').
std::string format_value(int kind, uint32_t value, int width = 1);

// Text shown for one byte as a character: printable ASCII as itself, the byte 0 as nothing, every other
// byte as '.' (the cell keeps its place; the glyph is ours to choose).
std::string byte_char_text(uint8_t byte);

// Cell texts, with one blank in front and one behind.
std::string address_cell_text(uint32_t address, int address_digits);
std::string hex_cell_text(uint8_t byte);
std::string decimal_cell_text(uint8_t byte);
std::string binary_cell_text(uint8_t byte);
std::string char_cell_text(uint8_t byte);

// Number of bytes the UTF-8 text takes in GBK (a Chinese character counts 2). Characters GBK cannot hold
// count 2 as well, so widths stay sane for any text.
int gbk_byte_count(std::string_view utf8);

// Tooltip text of one byte from a template: %R address, %H hex, %D decimal, %O octal, %B binary,
// %A character, %n line break (CR LF), %t blanks to the next multiple of 4 GBK bytes of the line,
// '%' followed by anything else gives that character; a trailing lone '%' adds nothing.
std::string format_tooltip(std::string_view templ, uint32_t address, uint8_t byte, int address_digits);

// Strict parse of an editor text as C's strtoul with base 16: leading blanks and a sign allowed, stops at
// the first non-digit, empty gives 0, overflow gives 0xFFFFFFFF.
uint32_t parse_hex_value(std::string_view text);

}  // namespace hexdump
