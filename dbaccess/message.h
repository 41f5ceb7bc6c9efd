// Error texts written into a caller's buffer of DBACCESS_ERROR_BUFFER_SIZE bytes, never beyond it.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace dbaccess {

// One piece of a message. A null text prints as "(null)". A text longer than max bytes is cut on a
// UTF-8 character boundary and marked "...". At most one piece of a message may be elastic: it takes
// whatever room the other pieces leave.
struct Piece {
  static constexpr std::size_t kElastic = static_cast<std::size_t>(-1);
  const char* text;
  std::size_t max;
};

// Literal pieces are never cut.
inline Piece literal(const char* text) { return {text, Piece::kElastic - 1}; }

// Writes the pieces one after the other into buffer (nothing when buffer is null), NUL-terminated.
void write_message(char* buffer, std::initializer_list<Piece> pieces);

// Writes one fixed text.
inline void write_message(char* buffer, const char* text) { write_message(buffer, {literal(text)}); }

}  // namespace dbaccess
