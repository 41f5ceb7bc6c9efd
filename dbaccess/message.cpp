#include "dbaccess/message.h"

#include <cstring>

#include "dbaccess/dbaccess.h"

namespace dbaccess {
namespace {

constexpr std::size_t kRoom = DBACCESS_ERROR_BUFFER_SIZE - 1;
constexpr char kCutMark[] = "...";
constexpr std::size_t kCutMarkLength = sizeof kCutMark - 1;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of bytes of text (length bytes long) that fit into limit bytes together with the cut mark,
// ending on a character boundary. A malformed run of continuation bytes is cut anywhere.
std::size_t cut_length(const char* text, std::size_t length, std::size_t limit) {
  std::size_t keep = limit > kCutMarkLength ? limit - kCutMarkLength : 0;
  if (keep >= length) return length;
  for (int back = 0; back < 3 && keep > 0 && is_continuation(text[keep]); ++back) --keep;
  return keep;
}

struct Layout {
  const char* text;
  std::size_t length;  // bytes of text written
  bool cut;            // followed by the cut mark
};

Layout lay_out(const char* text, std::size_t limit) {
  const std::size_t length = std::strlen(text);
  if (length <= limit) return {text, length, false};
  if (limit < kCutMarkLength) return {text, 0, false};
  return {text, cut_length(text, length, limit), true};
}

std::size_t size_of(const Layout& l) { return l.length + (l.cut ? kCutMarkLength : 0); }

}  // namespace

void write_message(char* buffer, std::initializer_list<Segment> segments) {
  if (buffer == nullptr) return;
  // Room left for the elastic segment once every other segment has its size.
  std::size_t fixed = 0;
  for (const Segment& p : segments) {
    if (p.max == Segment::kElastic) continue;
    fixed += size_of(lay_out(p.text ? p.text : "(null)", p.max));
  }
  const std::size_t elastic_room = fixed < kRoom ? kRoom - fixed : 0;

  std::size_t used = 0;
  auto append = [&](const char* bytes, std::size_t n) {
    if (n > kRoom - used) n = kRoom - used;
    std::memcpy(buffer + used, bytes, n);
    used += n;
  };
  for (const Segment& p : segments) {
    const Layout l = lay_out(p.text ? p.text : "(null)", p.max == Segment::kElastic ? elastic_room : p.max);
    append(l.text, l.length);
    if (l.cut) append(kCutMark, kCutMarkLength);
  }
  buffer[used] = '\0';
}

}  // namespace dbaccess
