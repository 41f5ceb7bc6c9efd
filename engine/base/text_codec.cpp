/*
 * Converts between GBK and UTF-8 through iconv, with one descriptor per direction and thread, and
 * measures and cuts texts on character boundaries. A sequence that cannot be converted becomes
 * '?', and a length function for the source encoding steps over it, so the rest of the text is
 * kept. The GBK measuring helpers convert the whole text first and go one character at a time only
 * when something was replaced. The cut functions walk characters from the start and stop before
 * the first one that would cross the limit.
 */
#include "engine/base/text_codec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 character at text[i]: 1..4 for a well-formed sequence, 1 for a byte that begins
// none (it then stands for itself).
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t n;
  if (c < 0x80) return 1;
  // Lead bytes C0, C1 and F5..FF never begin a well-formed sequence, so like lone continuation
  // bytes they count as one byte.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 1;
  // A sequence cut by the end of the text, or broken by a byte that is no continuation, counts as
  // one stray byte, so a walk always moves on.
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 1;
  }
  return n;
}

std::size_t gbk_char_length(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // A lead byte as the last byte, or followed by a byte outside 0x40..0xFE or equal to 0x7F,
  // counts as one byte.
  if (c < 0x81 || c > 0xFE || i + 1 >= text.size()) return 1;
  const unsigned char t = static_cast<unsigned char>(text[i + 1]);
  return (t >= 0x40 && t <= 0xFE && t != 0x7F) ? 2 : 1;
}

// One conversion descriptor per direction and thread, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    // iconv_open returns (iconv_t)-1 on failure; the object then keeps that value and convert
    // replaces every byte.
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts the text; a sequence that cannot be converted becomes '?' and is stepped over by
  // skip(text, i). Returns false when anything was replaced.
  template <typename Skip>
  bool convert(std::string_view in, std::string* out, Skip skip) {
    out->clear();
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      *out = std::string(in.size(), '?');
      // Without a descriptor every input byte becomes '?', which counts as exact only for an empty
      // input.
      return in.empty();
    }
    // Resets the shift state, which the thread's descriptor may carry from an earlier call.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    bool exact = true;
    char buffer[1024];
    std::size_t pos = 0;
    while (pos < in.size()) {
      char* src = const_cast<char*>(in.data() + pos);
      std::size_t src_left = in.size() - pos;
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      const std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int err = errno;
      // What iconv wrote before stopping is kept even on an error, and pos is recomputed from what
      // it left unread.
      out->append(buffer, sizeof buffer - dst_left);
      pos = in.size() - src_left;
      if (r != static_cast<std::size_t>(-1)) continue;
      // E2BIG only means the 1024-byte buffer is full; the next turn continues from pos with an
      // empty buffer.
      if (err == E2BIG) continue;
      // EILSEQ (invalid or not representable) or EINVAL (incomplete at the end).
      exact = false;
      out->push_back('?');
      // Example: the UTF-8 bytes F0 9F 98 80 are a character GBK lacks; the encoder writes one '?'
      // and utf8_char_length steps over all four bytes.
      pos += skip(in, pos);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return exact;
  }

 private:
  iconv_t cd_;
};

Converter& gbk_decoder() {
  // Each thread gets its own descriptor, so conversions on different threads share no conversion
  // state.
  thread_local Converter c("UTF-8", "GBK");
  return c;
}

Converter& gbk_encoder() {
  thread_local Converter c("GBK", "UTF-8");
  return c;
}

}  // namespace

std::string gbk_to_utf8(std::string_view gbk) {
  std::string out;
  // Stepping one byte means a bad two-byte sequence may give '?' for its first byte and retry from
  // its second.
  gbk_decoder().convert(gbk, &out, [](std::string_view, std::size_t) { return std::size_t{1}; });
  return out;
}

bool utf8_to_gbk(std::string_view utf8, std::string* out) {
  return gbk_encoder().convert(utf8, out, utf8_char_length);
}

std::string_view utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_char_length(text, i);
    // Example: "中文" is six bytes, max_bytes 4; the first character ends at 3, the second would end
    // at 6, so only "中" is returned.
    if (i + n > max_bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

std::string_view gbk_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = gbk_char_length(text, i);
    if (i + n > max_bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

std::size_t gbk_size(std::string_view utf8) {
  std::string gbk;
  utf8_to_gbk(utf8, &gbk);
  return gbk.size();
}

std::string_view gbk_fitting_cut(std::string_view utf8, std::size_t max_bytes) {
  // The per-character walk runs only when the whole text's GBK form is too long.
  if (utf8.size() <= max_bytes || gbk_size(utf8) <= max_bytes) return utf8;
  std::size_t i = 0, used = 0;
  while (i < utf8.size()) {
    const std::size_t n = utf8_char_length(utf8, i);
    // ASCII and a byte that begins no character ('?') take one byte; any other character two, or one
    // when GBK cannot hold it ('?').
    const std::size_t take = n == 1 ? 1 : gbk_size(utf8.substr(i, n));
    if (used + take > max_bytes) break;
    used += take;
    i += n;
  }
  return utf8.substr(0, i);
}

namespace {

// What one UTF-8 character of n bytes counts in gbk_length.
std::size_t gbk_length_of_char(std::string_view utf8, std::size_t i, std::size_t n) {
  if (n == 1) return 1;
  std::string gbk;
  // A character GBK holds counts its GBK bytes ("中" counts 2); one it cannot hold counts its n
  // UTF-8 bytes (an emoji counts 4).
  return utf8_to_gbk(utf8.substr(i, n), &gbk) ? gbk.size() : n;
}

}  // namespace

std::size_t gbk_length(std::string_view utf8) {
  std::string gbk;
  // When the whole text converts exactly, its GBK size is the answer and no character walk is
  // needed.
  if (utf8_to_gbk(utf8, &gbk)) return gbk.size();
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = utf8_char_length(utf8, i);
    length += gbk_length_of_char(utf8, i, n);
    i += n;
  }
  return length;
}

std::string_view gbk_length_cut(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;  // a text counts no more than its UTF-8 bytes
  std::size_t i = 0, used = 0;
  while (i < utf8.size()) {
    const std::size_t n = utf8_char_length(utf8, i);
    const std::size_t take = gbk_length_of_char(utf8, i, n);
    if (used + take > max_bytes) break;
    used += take;
    i += n;
  }
  return utf8.substr(0, i);
}

void copy_utf8_field(char* field, std::size_t field_size, std::string_view utf8) {
  if (field_size == 0) return;
  // field_size - 1 bytes of text leave room for the terminating NUL.
  const std::string_view cut = utf8_cut(utf8, field_size - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}

bool copy_gbk_field(char* field, std::size_t field_size, std::string_view utf8) {
  std::string gbk;
  // Converted before the size check, so the result reports the whole text even when the field is
  // empty or the text is cut.
  const bool exact = utf8_to_gbk(utf8, &gbk);
  if (field_size == 0) return exact;
  // The cut works on the GBK bytes, so no two-byte GBK character is split at the field's end.
  const std::string_view cut = gbk_cut(gbk, field_size - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
  return exact;
}

std::string gbk_field_to_utf8(const char* field, std::size_t field_size) {
  const void* nul = std::memchr(field, '\0', field_size);
  // A field with no NUL is taken at its full width.
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : field_size;
  return gbk_to_utf8(std::string_view(field, n));
}

std::string remove_control_chars(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // C0 controls (tab and newline among them) and DEL are dropped as single bytes.
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < utf8.size()) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + 1]);
      // U+0080..U+009F are encoded C2 80..C2 9F; both bytes are skipped. Every other byte, invalid
      // sequences included, is copied as it is.
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string clean_free_text(std::string_view utf8, std::size_t max_bytes) {
  // Cleaning comes first so that removed characters take no room; the result is copied because the
  // cut views the local string.
  const std::string cleaned = remove_control_chars(utf8);
  return std::string(utf8_cut(cleaned, max_bytes));
}
