/*
 * Turns bytes and addresses into the dump's texts: value texts of each kind, padded cell texts,
 * tooltip texts from a template, and the parse of typed hexadecimal addresses. format_value is the
 * common base that the cell and tooltip functions wrap. format_tooltip measures each line with
 * gbk_byte_count to place %t stops, and gbk_byte_count shares one iconv descriptor among all
 * callers, serialised by a function-local mutex.
 */
#include "hexdump/dump_format.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace hexdump {

std::string format_value(int kind, uint32_t value, int width) {
  char buf[80];
  switch (kind) {
    case kKindAddress:
    case kKindHex: {
      char pattern[16];
      // The printf precision sets the minimum digit count: width 2 builds "%.4X", so 0x1A prints
      // as "001A" and wider values keep all their digits.
      std::snprintf(pattern, sizeof pattern, "%%.%dX", 2 * width);
      std::snprintf(buf, sizeof buf, pattern, value);
      return buf;
    }
    case kKindDecimal:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
      return buf;
    case kKindBinary: {
      std::string out;
      // Width is clamped to 1..4 bytes and a '-' follows every eight bits except the last: width 2
      // and value 0x0105 give "00000001-00000101".
      int bits = 8 * (width < 1 ? 1 : (width > 4 ? 4 : width));
      for (int b = bits - 1; b >= 0; --b) {
        out += ((value >> b) & 1u) ? '1' : '0';
        if (b > 0 && b % 8 == 0) out += '-';
      }
      return out;
    }
    case kKindOctal:
      std::snprintf(buf, sizeof buf, "%o", value);
      return buf;
    case kKindChar:
      return byte_char_text(static_cast<uint8_t>(value & 0xFF));
    default:
      return std::string();
  }
}

std::string byte_char_text(uint8_t byte) {
  if (byte == 0) return std::string();
  if (byte >= 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
  return std::string(1, '.');
}

std::string address_cell_text(uint32_t address, int address_digits) {
  // (digits + 1) / 2 rounds an odd digit count up to whole bytes and the substr keeps only the
  // last address_digits characters: 5 digits and 0x12345 format "012345" and keep "12345".
  std::string text = format_value(kKindAddress, address, (address_digits + 1) / 2);
  if (static_cast<int>(text.size()) > address_digits) text = text.substr(text.size() - address_digits);
  return " " + text + " ";
}

std::string hex_cell_text(uint8_t byte) { return " " + format_value(kKindHex, byte) + " "; }

std::string decimal_cell_text(uint8_t byte) {
  // Eight blanks in front, then the last five characters kept, right-align the number in four
  // places before the trailing blank: byte 7 gives "   7 ", byte 255 gives " 255 ".
  std::string text = "        " + format_value(kKindDecimal, byte) + " ";
  return text.substr(text.size() - 5);
}

std::string binary_cell_text(uint8_t byte) { return " " + format_value(kKindBinary, byte) + " "; }

std::string char_cell_text(uint8_t byte) { return " " + byte_char_text(byte) + " "; }

namespace {

// Fallback when iconv cannot convert a character: ASCII 1 byte, anything else 2.
int utf8_char_len(unsigned char lead) {
  // A continuation or invalid lead byte counts as one byte, so the scan always moves forward.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

int gbk_byte_count(std::string_view utf8) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  static iconv_t cd = iconv_open("GBK", "UTF-8");
  int count = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    size_t len = static_cast<size_t>(utf8_char_len(lead));
    // A sequence cut off by the end of the text is measured with only the bytes that remain.
    if (i + len > utf8.size()) len = utf8.size() - i;
    if (lead < 0x80) {
      ++count;
      i += len;
      continue;
    }
    int width = 2;
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      char in[4];
      char out[8];
      for (size_t k = 0; k < len; ++k) in[k] = utf8[i + k];
      char* inp = in;
      char* outp = out;
      size_t inleft = len, outleft = sizeof out;
      // Resets the shared descriptor's conversion state so a failed character cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // The width is the number of GBK bytes written; a failed conversion keeps the default of 2.
      if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1))
        width = static_cast<int>(sizeof out - outleft);
    }
    count += width;
    i += len;
  }
  return count;
}

std::string format_tooltip(std::string_view templ, uint32_t address, uint8_t byte, int address_digits) {
  std::string out;
  if (templ.empty()) return out;
  size_t line_start = 0;  // offset in `out` where the current line starts
  for (size_t i = 0; i < templ.size(); ++i) {
    char ch = templ[i];
    if (ch != '%') {
      out += ch;
      continue;
    }
    if (i + 1 >= templ.size()) break;  // a lone '%' at the end adds nothing
    char token = templ[++i];
    switch (token) {
      case 'R': out += format_value(kKindAddress, address, (address_digits + 1) / 2); break;
      case 'H': out += format_value(kKindHex, byte); break;
      case 'D': out += format_value(kKindDecimal, byte); break;
      case 'O': out += format_value(kKindOctal, byte); break;
      case 'B': out += format_value(kKindBinary, byte); break;
      case 'A': out += byte_char_text(byte); break;
      case 'n':
        out += "\r\n";
        line_start = out.size();
        break;
      case 't': {
        int len = gbk_byte_count(std::string_view(out).substr(line_start));
        // Always adds at least one blank: a line of 3 bytes gets 1, a line already at 4 bytes gets
        // 4.
        int blanks = 4 - len % 4;
        out.append(static_cast<size_t>(blanks), ' ');
        break;
      }
      default: out += token; break;
    }
  }
  return out;
}

uint32_t parse_hex_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    // strtoul accepts a 0x prefix only when a hex digit follows it.
    if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) i += 2;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) overflow = true;
    // Once past 32 bits the value is pinned at 2^32, so further digits cannot wrap the 64-bit
    // accumulator; the result is then 0xFFFFFFFF whatever the sign.
    if (overflow) value = 0x100000000ull;
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  // A minus sign negates modulo 2^32 as strtoul does: "-1" gives 0xFFFFFFFF, "-10" gives
  // 0xFFFFFFF0.
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace hexdump
