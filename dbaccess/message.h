// Error texts written into a caller's buffer of DBACCESS_ERROR_BUFFER_SIZE bytes, never beyond it.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace dbaccess {

// One segment of a message. A null text prints as "(null)". A text longer than max bytes is cut on a
// UTF-8 character boundary and marked "...". At most one segment of a message may be elastic: it takes
// whatever room the other segments leave.
struct Segment {
  static constexpr std::size_t kElastic = static_cast<std::size_t>(-1);
  const char* text;
  std::size_t max;
};

// Literal segments are never cut.
inline Segment literal(const char* text) { return {text, Segment::kElastic - 1}; }

// Writes the segments one after the other into buffer (nothing when buffer is null), NUL-terminated.
void write_message(char* buffer, std::initializer_list<Segment> segments);

// Writes one fixed text.
inline void write_message(char* buffer, const char* text) { write_message(buffer, {literal(text)}); }

}  // namespace dbaccess
