/*
 * Formats operator messages printf-style and routes them. show_message hands the text to the
 * installed handler and waits for it. post_message hands it to the installed poster and returns at
 * once, falling back to the handler or standard error. One mutex guards both the handler and the
 * poster; each call copies the function out under the lock and calls it outside. Also holds the
 * byte-count and digit-grouping formatters.
 */
#include "engine/base/messages.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex g_handler_mutex;
MessageHandler g_handler;
MessagePoster g_poster;

// The length of the text without a UTF-8 character that a cut at its end left incomplete.
std::size_t whole_characters(const char* text, std::size_t len) {
  // Backs over at most four trailing continuation bytes to find the byte that should lead them.
  std::size_t start = len;  // after the last byte that is no continuation byte
  while (start > 0 && len - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // Every inspected byte is a continuation byte and there is no lead to check, so the length
  // stays.
  if (start == 0) return len;
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Example: the text ends E4 B8, the first two bytes of a three-byte character; start backs over
  // B8, lead E4 needs 3, start - 1 + 3 is len + 1, so both bytes are dropped.
  return start - 1 + need > len ? start - 1 : len;
}

// Formats into a buffer of 10240 bytes, cut at 10239 bytes on a UTF-8 character boundary.
std::string format_message(const char* format, va_list args) {
  char buffer[10240];  // one buffer per call, so threads never share it
  // vsnprintf returns the length the whole text would have had, so n >= sizeof buffer means it was
  // cut; the buffer is still NUL-terminated.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // On a format error the buffer's contents are not specified, so the message becomes empty.
  if (n < 0) buffer[0] = '\0';
  const std::size_t len = std::char_traits<char>::length(buffer);
  if (n >= 0 && static_cast<std::size_t>(n) >= sizeof buffer) {
    return std::string(buffer, whole_characters(buffer, len));
  }
  return std::string(buffer, len);
}

// Where a message goes when nobody shows it.
void print_message(const std::string& text) { std::fprintf(stderr, "信息: %s\n", text.c_str()); }

void deliver(const std::string& text) {
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    // Copied under the lock and called outside it, so a handler that waits for the operator holds
    // no lock and may itself install a handler.
    handler = g_handler;
  }
  if (handler) {
    handler(text);
  } else {
    print_message(text);
  }
}

}  // namespace

void set_message_handler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  g_handler = std::move(handler);
}

void show_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_message(format, args);
  va_end(args);
  deliver(text);
}

void set_message_poster(MessagePoster poster) {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  g_poster = std::move(poster);
}

void post_message(PostedMessageKind& kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_message(format, args);
  va_end(args);
  // The flag is set before delivery; if it was already set, a box of this kind is open or on its
  // way, and the text goes to standard error only.
  if (kind.showing_.exchange(true, std::memory_order_acq_rel)) {
    print_message(text);
    return;
  }
  MessagePoster poster;
  {
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    poster = g_poster;
  }
  if (!poster) {
    deliver(text);
    // deliver returns only once the handler has, so the box is gone and the kind may show again.
    kind.showing_.store(false, std::memory_order_release);
    return;
  }
  PostedMessageKind* shown = &kind;
  // The flag is cleared by the poster's callback, on whatever thread it runs; the pointer stays
  // valid because kinds live as long as the program.
  poster(text, [shown] { shown->showing_.store(false, std::memory_order_release); });
}

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string format_bytes(int64_t n) {
  char buf[64];
  // Thresholds are strict: 1024 prints "1024字节", 1025 prints "1.001(K)". Negative values fall
  // through to bytes.
  if (n > 1073741824LL) {
    std::snprintf(buf, sizeof buf, "%.3f(G)", static_cast<double>(n) / 1073741824.0);
  } else if (n > 1048576LL) {
    std::snprintf(buf, sizeof buf, "%.3f(M)", static_cast<double>(n) / 1048576.0);
  } else if (n > 1024) {
    std::snprintf(buf, sizeof buf, "%.3f(K)", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%lld字节", static_cast<long long>(n));
  }
  return buf;
}

std::string format_thousands(uint32_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  // The first group takes the leftover digits: 12345 has 5 digits, first is 2, giving "12" then
  // ",345".
  std::size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  out.append(digits, 0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}
