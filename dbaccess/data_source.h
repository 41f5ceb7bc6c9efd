// The data-source text "database@host:port" of odbcConnect.
#pragma once

#include <string>

namespace dbaccess {

struct DataSource {
  std::string database;
  std::string host;
  bool has_database = false;
  bool has_host = false;
  unsigned port = 3306;

  const char* database_or_null() const { return has_database ? database.c_str() : nullptr; }
  const char* host_or_null() const { return has_host ? host.c_str() : nullptr; }
};

// With an '@' the database is the text before it and the host the text after it up to ':' (an empty host
// is none); without an '@' the database is the text up to ':' and there is no host. The database is kept
// even when empty. The port is the decimal number after ':' (digits up to the first other character; a
// number above 65535 comes out as 65536), 3306 when nothing follows the ':', 0 (the client library's
// default) without a ':'. A null text gives no database, no host and port 3306.
DataSource parse_data_source(const char* text);

}  // namespace dbaccess
