#include "engine/config/text_helpers.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// White space of the scanner: blank, tab, LF, CR, form feed.
inline bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// White space of trim_text: blank, tab, LF, CR.
inline bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_space(const char* s) {
  while (is_scan_space(*s)) ++s;
  return s;
}

const char* skip_run(const char* s, const char* set) {
  while (*s && std::strchr(set, *s)) ++s;
  return s;
}

// Value of the longest prefix made of an optional sign and digits; 0 when there are no digits.
// Values outside the int range saturate.
int int_prefix(const char* s) {
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  for (; is_digit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

// Value of the longest prefix that reads as a decimal floating-point number (optional sign, digits with
// an optional fraction, optional exponent); 0 when there is none. Independent of the locale.
float float_prefix(const char* s) {
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* mantissa = p;
  long digits = 0, int_digits = -1, leading_zeros = 0;
  bool seen_nonzero = false;
  for (; is_digit(static_cast<unsigned char>(*p)); ++p) {
    ++digits;
    if (*p != '0') seen_nonzero = true;
  }
  int_digits = digits;
  if (*p == '.') {
    ++p;
    for (; is_digit(static_cast<unsigned char>(*p)); ++p) {
      ++digits;
      if (*p != '0') seen_nonzero = true;
      else if (!seen_nonzero) ++leading_zeros;
    }
  }
  if (digits == 0) return 0.0f;
  const char* end = p;
  long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool exp_negative = false;
    if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
    if (is_digit(static_cast<unsigned char>(*q))) {
      for (; is_digit(static_cast<unsigned char>(*q)); ++q) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      }
      if (exp_negative) exponent = -exponent;
      end = q;
    }
  }
  double value = 0.0;
  const char* first = negative ? mantissa - 1 : mantissa;  // from_chars takes '-' but not '+'
  auto result = std::from_chars(first, end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (!seen_nonzero) return negative ? -0.0f : 0.0f;
    // Decimal magnitude decides between overflow and underflow.
    long magnitude = (int_digits > 0 ? int_digits : -leading_zeros) + exponent;
    if (magnitude > 0) return negative ? -HUGE_VALF : HUGE_VALF;
    return negative ? -0.0f : 0.0f;
  }
  if (result.ec != std::errc()) return 0.0f;
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) return negative ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(value);
}

// True when the word (len bytes) equals, without regard to ASCII case, the beginning of `full`.
bool is_beginning_of(const char* word, std::size_t len, const char* full) {
  if (len > std::strlen(full)) return false;
  for (std::size_t i = 0; i < len; ++i) {
    if (ascii_lower(static_cast<unsigned char>(word[i])) != static_cast<unsigned char>(full[i])) return false;
  }
  return true;
}

}  // namespace

int is_ipv4_text(const char* text) {
  if (!text || !*text) return 0;
  int dots = 0, part_digits = 0, part_value = 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_digit(c)) {
      if (++part_digits > 3) return 0;
      part_value = part_value * 10 + (c - '0');
    } else if (c == '.') {
      if (part_digits == 0 || ++dots > 3 || part_value > 255) return 0;
      part_digits = 0;
      part_value = 0;
    } else {
      return 0;
    }
  }
  return dots == 3 && part_digits > 0 && part_value <= 255 ? 1 : 0;
}

void trim_text(char* text) {
  if (!text) return;
  std::size_t len = std::strlen(text);
  while (len > 0 && is_trim_space(text[len - 1])) text[--len] = '\0';
  std::size_t start = 0;
  while (start < len && is_trim_space(text[start])) ++start;
  if (start > 0) std::memmove(text, text + start, len - start + 1);
}

int scan_fields(const char* text, const char* format, ...) {
  if (!text || !format) return 0;
  va_list ap;
  va_start(ap, format);
  const char* s = skip_space(text);
  const char* f = format;
  int count = 0;
  while (*f) {
    if (is_scan_space(*f)) {
      while (is_scan_space(*f)) ++f;
      s = skip_space(s);
      continue;
    }
    if (*f != '%') {
      if (*s == '\0' || *s != *f) {
        va_end(ap);
        return -1;
      }
      ++s;
      ++f;
      continue;
    }
    ++f;  // the conversion letter
    const char conversion = *f;
    if (conversion == '\0') break;
    switch (conversion) {
      case 'd': {
        int* out = va_arg(ap, int*);
        s = skip_space(s);
        if (*s == '\0') {
          *out = 0;
        } else {
          *out = int_prefix(s);
          s = skip_space(skip_run(s, "0123456789+-"));
          ++count;
        }
        break;
      }
      case 'f': {
        float* out = va_arg(ap, float*);
        s = skip_space(s);
        if (*s == '\0') {
          *out = 0.0f;
        } else {
          *out = float_prefix(s);
          s = skip_space(skip_run(s, "0123456789.eE+-"));
          ++count;
        }
        break;
      }
      case 's': {
        char* out = va_arg(ap, char*);
        s = skip_space(s);
        const char next = f[1];
        const char* stop = next ? std::strchr(s, next) : nullptr;
        if (stop) {
          std::memcpy(out, s, static_cast<std::size_t>(stop - s));
          out[stop - s] = '\0';
          s = stop;
        } else {
          std::strcpy(out, s);  // the whole rest; the position stays
        }
        s = skip_space(s);
        ++count;
        break;
      }
      case 'S': {
        char* out = va_arg(ap, char*);
        s = skip_space(s);
        if (*s != '"') {
          *out = '\0';
          break;
        }
        ++s;
        std::size_t o = 0;
        bool closed = false;
        while (*s) {
          if (*s == '"') {
            ++s;
            closed = true;
            break;
          }
          if (*s != '\\') {
            out[o++] = *s++;
            continue;
          }
          const char e = s[1];
          switch (e) {
            case '"': out[o++] = '"'; break;
            case '\\': out[o++] = '\\'; break;
            case 'n': out[o++] = '\n'; break;
            case 'r': out[o++] = '\r'; break;
            case 't': out[o++] = '\t'; break;
            case '\0': out[o++] = '\\'; break;  // a backslash that ends the text
            default:
              out[o++] = '\\';
              out[o++] = e;
              break;
          }
          s += e ? 2 : 1;
        }
        out[o] = '\0';
        if (closed) ++count;  // an unclosed string is read to the end of the text but not counted
        break;
      }
      case 'b': {
        uint8_t* out = va_arg(ap, uint8_t*);
        s = skip_space(s);
        if (*s == '\0') {
          *out = 0;
        } else {
          const char* word = s;
          while (is_alnum(static_cast<unsigned char>(*s))) ++s;
          const std::size_t len = static_cast<std::size_t>(s - word);
          *out = (is_beginning_of(word, len, "yes") || is_beginning_of(word, len, "true") ||
                  is_beginning_of(word, len, "on") || is_beginning_of(word, len, "1"))
                     ? 1
                     : 0;
          s = skip_space(s);
          ++count;
        }
        break;
      }
      case 'n': {
        int* out = va_arg(ap, int*);
        *out = static_cast<int>(s - text);
        break;
      }
      case 'D':
      case 'F': {
        const bool floats = conversion == 'F';
        void* list = va_arg(ap, void*);
        int* out_count = va_arg(ap, int*);
        const char* starts = floats ? "0123456789.eE+-" : "0123456789+-";
        int stored = 0;
        s = skip_space(s);
        while (*s && std::strchr(starts, *s)) {
          if (stored < kScanListMax) {
            if (floats) static_cast<float*>(list)[stored] = float_prefix(s);
            else static_cast<int*>(list)[stored] = int_prefix(s);
            ++stored;
          }
          s = skip_space(skip_run(s, starts));
          if (*s != ',') break;
          s = skip_space(s + 1);
        }
        *out_count = stored;
        ++count;
        break;
      }
      default:
        break;  // not a conversion: consumes nothing
    }
    ++f;
  }
  va_end(ap);
  return count;
}

void trace_printf(const char* format, ...) {
  // Holds a configuration line of 1024 bytes, a path and the message around them.
  static char buffer[8192];
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    // Cut on a UTF-8 character boundary.
    std::size_t end = sizeof buffer - 1;
    while (end > 0 && (static_cast<unsigned char>(buffer[end]) & 0xC0) == 0x80) --end;
    buffer[end] = '\0';
  }
  std::printf("%s\n", buffer);
  std::fflush(stdout);
}

int find_pattern(const char* text, const char* pattern, int start) {
  if (!text || !pattern || start < 0) return -1;
  const std::size_t n = std::strlen(pattern);
  const std::size_t length = std::strlen(text);
  const std::size_t from = static_cast<std::size_t>(start);
  if (from > length || n > length - from) return -1;
  if (n == 0) return start;
  // Candidates are found by the first byte that is not a wildcard, then checked in full. No table is
  // needed, so patterns of any length are handled, and every occurrence is seen.
  std::size_t anchor = 0;
  while (anchor < n && pattern[anchor] == '?') ++anchor;
  const std::size_t last = length - n;
  for (std::size_t pos = from; pos <= last; ++pos) {
    if (anchor < n) {
      const void* hit = std::memchr(text + pos + anchor, pattern[anchor], last - pos + 1);
      if (!hit) return -1;
      pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text) - anchor;
    }
    std::size_t i = 0;
    while (i < n && (pattern[i] == '?' || pattern[i] == text[pos + i])) ++i;
    if (i == n) return pos > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(pos);
  }
  return -1;
}

int match_wildcard(const char* text, const char* pattern, uint8_t exact) {
  if (!text || !pattern) return 0;
  auto fold = [exact](unsigned char c) { return exact ? c : ascii_lower(c); };
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  if (*p == '\0') return *t == '\0';
  // Greedy walk that returns to the last '*' on a mismatch, letting it take one more character.
  // Correct for every pattern, no working copies, time at most text length x pattern length.
  const unsigned char* star_p = nullptr;
  const unsigned char* star_t = nullptr;
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 1;
      star_p = p;
      star_t = t;
      continue;
    }
    if (*p && (*p == '?' || fold(*p) == fold(*t))) {
      ++p;
      ++t;
      continue;
    }
    if (!star_p) return 0;
    p = star_p;
    t = ++star_t;
  }
  while (*p == '*') ++p;
  return *p == '\0' ? 1 : 0;
}
