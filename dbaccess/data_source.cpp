#include "dbaccess/data_source.h"

#include <cstring>

namespace dbaccess {
namespace {

// The leading decimal digits of text; a number too large for a port comes out as 65536, without
// overflowing on the way.
unsigned parse_port(const char* text) {
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > 65536) value = 65536;
  }
  return value;
}

}  // namespace

DataSource parse_data_source(const char* text) {
  DataSource source;
  if (text == nullptr) return source;

  source.has_database = true;
  const char* at = std::strchr(text, '@');
  const char* rest = text;
  if (at != nullptr) {
    source.database.assign(text, at);
    rest = at + 1;
  }
  const char* colon = std::strchr(rest, ':');
  const char* end = colon != nullptr ? colon : rest + std::strlen(rest);
  if (at != nullptr) {
    source.host.assign(rest, end);
    source.has_host = !source.host.empty();
  } else {
    source.database.assign(rest, end);
  }
  if (colon == nullptr) {
    source.port = 0;
  } else if (colon[1] == '\0') {
    source.port = 3306;
  } else {
    source.port = parse_port(colon + 1);
  }
  return source;
}

}  // namespace dbaccess
