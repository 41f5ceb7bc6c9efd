// The exported odbc* functions over the MariaDB client library.
#include "dbaccess/dbaccess.h"

#include <mysql.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <new>

#include "dbaccess/data_source.h"
#include "dbaccess/message.h"

// A RecordSet owns the stored result; odbcSelect creates it and odbcReleaseRecorder frees both.
// The move functions check their targets and then call move_to, so cursor stays within
// 0..row_count. row_count itself is the end position, and row keeps the last fetched row there.
struct RecordSet {
  MYSQL_RES* result;
  // It points into result's storage and is valid only while result lives. It stays null until the
  // first fetch, so a record set with no rows yields null from odbcGetDataByNo.
  MYSQL_ROW row;  // the row fetched last; stays current at the end position
  int row_count;
  int cursor;     // index of the current row; row_count at the end position
};

namespace {

using dbaccess::literal;
using dbaccess::Segment;
using dbaccess::write_message;

constexpr char kFirstArgumentNull[] = "错误：第一个参数指针不能为空";
constexpr char kSecondArgumentNull[] = "错误：第二个参数指针不能为空";
constexpr char kThirdArgumentNull[] = "错误：第三个参数指针不能为空";
constexpr char kFourthArgumentNull[] = "错误：第四个参数指针不能为空";
constexpr char kRecordSetNull[] = "错误: 第一个参数不能为空.";
constexpr char kRecordSetAllocation[] = "malloc(): 为记录集句柄分配内存失败.";
constexpr char kOutOfMemory[] = "MySQL client ran out of memory";

// Longest segment of a message taken from outside (names, hosts, the client library's reason); with the
// fixed parts of the longest message they stay well inside DBACCESS_ERROR_BUFFER_SIZE.
constexpr std::size_t kNameRoom = 256;
// This matches the client library's error text buffer, so a whole mysql_error text fits.
constexpr std::size_t kReasonRoom = MYSQL_ERRMSG_SIZE;
// The build fails if four external names, one reason and 160 bytes of fixed text could outgrow the
// caller's error buffer.
static_assert(4 * kNameRoom + kReasonRoom + 160 < DBACCESS_ERROR_BUFFER_SIZE);

Segment name(const char* text) { return {text, kNameRoom}; }
Segment reason(const char* text) { return {text, kReasonRoom}; }
Segment sql_text(const char* text) { return {text, Segment::kElastic}; }

// The client library is set up once per process, before the first connection of any thread.
bool client_library_ready() {
  static std::once_flag once;
  static bool ready = false;
  // call_once makes concurrent first callers wait for the one mysql_library_init. A failure is
  // kept in ready, so later calls return false without trying again.
  std::call_once(once, [] { ready = mysql_library_init(0, nullptr, nullptr) == 0; });
  return ready;
}

// This reports every failure that happens before a connection exists, including the bad_alloc from
// parsing the data source.
void write_init_failure(char* error, const char* why) {
  write_message(error, {literal("mysql_init(): 初始化数据库连接句柄失败. {原因: "), reason(why), literal("}")});
}

// It reads mysql_error(conn), so it has to run before any other call on conn replaces that text.
void write_query_failure(char* error, MYSQL* conn, const char* sql) {
  write_message(error, {literal("mysql_query(): 执行SQL语句["), sql_text(sql), literal("]失败. {原因: "),
                        reason(mysql_error(conn)), literal("}")});
}

void write_store_failure(char* error, const char* sql, const char* why) {
  write_message(error, {literal("mysql_store_result(): 获取SQL语句["), sql_text(sql),
                        literal("]的结果集合失败. {原因: "), reason(why), literal("}")});
}

// Reads and drops the further results of a statement (a stored procedure's CALL yields one more), so
// that the connection accepts the next statement.
void drop_pending_results(MYSQL* conn) {
  // The loop ends at the last result or when mysql_next_result fails. Results that carry no rows
  // give null from mysql_store_result and are skipped.
  while (mysql_more_results(conn) && mysql_next_result(conn) == 0) {
    if (MYSQL_RES* extra = mysql_store_result(conn)) mysql_free_result(extra);
  }
}

// Makes target the cursor; fetches that row unless target is the end position. The caller has checked
// 0 <= target <= row_count.
int move_to(RecordSet* rs, int target) {
  // The cursor is set before the fetch. On -1 the cursor is already at target while row still
  // points at the previously fetched row.
  rs->cursor = target;
  // Example: with 3 rows, target 3 is the end position. It returns 3 without a fetch, and row
  // keeps row 2.
  if (target == rs->row_count) return target;
  if (rs->result == nullptr) return -1;
  mysql_data_seek(rs->result, static_cast<my_ulonglong>(target));
  MYSQL_ROW row = mysql_fetch_row(rs->result);
  if (row == nullptr) return -1;
  rs->row = row;
  return target;
}

// row_count itself is allowed so that the cursor can reach the end position. Taking long long lets
// cursor ± count be checked before it is narrowed to int.
bool in_range(const RecordSet* rs, long long target) { return target >= 0 && target <= rs->row_count; }

// Only A-Z are folded, so any other byte must match exactly. Both strings must end together: "ID"
// equals "id", but "Id" does not equal "Idx".
bool ascii_equal_ignoring_case(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

}  // namespace

extern "C" {

int odbcConnect(DbConnection** out, const char* data_source, const char* user, const char* password,
                char* error) {
  // data_source may be null; parse_data_source then gives no database, no host and port 3306.
  if (out == nullptr) return write_message(error, kFirstArgumentNull), -1;
  if (user == nullptr) return write_message(error, kThirdArgumentNull), -1;
  if (password == nullptr) return write_message(error, kFourthArgumentNull), -1;

  dbaccess::DataSource source;
  try {
    // parse_data_source builds std::strings; a bad_alloc is turned into a returned -1 here instead
    // of passing through the C interface.
    source = dbaccess::parse_data_source(data_source);
  } catch (const std::bad_alloc&) {
    return write_init_failure(error, kOutOfMemory), -1;
  }
  if (!client_library_ready()) return write_init_failure(error, "mysql_library_init() failed"), -1;
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) return write_init_failure(error, kOutOfMemory), -1;
  // Every text in this program is UTF-8; the connection carries it as such.
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");

  // The client library would cut a larger port to 16 bits and reach another one.
  const bool port_valid = source.port <= 65535;
  // An empty user or password is passed as null. A port of 65536, the cap parse_port gives, fails
  // port_valid and skips the connect. Example: "db@host:70000" reports Port=65536 together with
  // the range reason.
  if (!port_valid || mysql_real_connect(conn, source.host_or_null(), *user != '\0' ? user : nullptr,
                                        *password != '\0' ? password : nullptr, source.database_or_null(),
                                        source.port, nullptr, 0) == nullptr) {
    char port[16];
    std::snprintf(port, sizeof port, "%u", source.port);
    write_message(error, {literal("mysql_real_connect(): 连接数据库失败[DBName="), name(source.database_or_null()),
                          literal("; Host="), name(source.host_or_null()), literal("; Port="), literal(port),
                          literal("; UID="), name(user), literal("; PWD=" DBACCESS_PASSWORD_MASK "]. {原因: "),
                          reason(port_valid ? mysql_error(conn) : "Port number out of range (0-65535)"),
                          literal("}")});
    // The handle from mysql_init is closed on every failure, and *out is left untouched.
    mysql_close(conn);
    return -1;
  }
  *out = conn;
  return 0;
}

int odbcDisConnect(DbConnection* conn, char* error) {
  if (conn == nullptr) return write_message(error, kFirstArgumentNull), -1;
  mysql_close(conn);
  return 0;
}

long long odbcGetLastID(DbConnection* conn, char* error) {
  if (conn == nullptr) return write_message(error, kFirstArgumentNull), -1;
  const my_ulonglong id = mysql_insert_id(conn);
  // -1 is this function's error value, so an id above LLONG_MAX cannot be returned and is reported
  // as text instead.
  if (id > static_cast<my_ulonglong>(LLONG_MAX)) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(id));
    write_message(error, {literal("mysql_insert_id(): 最后生成的ID["), literal(digits), literal("]超出返回值的范围.")});
    return -1;
  }
  return static_cast<long long>(id);
}

int odbcCommand(DbConnection* conn, const char* sql, char* error) {
  if (conn == nullptr) return write_message(error, kFirstArgumentNull), -1;
  if (sql == nullptr) return write_message(error, kSecondArgumentNull), -1;
  if (mysql_query(conn, sql) != 0) return write_query_failure(error, conn, sql), -1;

  my_ulonglong affected;
  // A positive field count means the statement produced columns, as a SELECT does. The returned
  // count is then the number of rows in that set, not the affected rows.
  if (mysql_field_count(conn) > 0) {
    // A statement with rows: they must be read before the connection takes the next statement.
    MYSQL_RES* rows = mysql_store_result(conn);
    if (rows == nullptr) return write_store_failure(error, sql, mysql_error(conn)), -1;
    affected = mysql_num_rows(rows);
    mysql_free_result(rows);
  } else {
    affected = mysql_affected_rows(conn);
  }
  drop_pending_results(conn);
  // mysql_affected_rows gives (my_ulonglong)-1 when it fails.
  if (affected == static_cast<my_ulonglong>(-1)) {
    write_message(error, {literal("mysql_affected_rows(): 获取SQL语句["), sql_text(sql),
                          literal("]影响的记录行数失败. {原因: "), reason(mysql_error(conn)), literal("}")});
    return -1;
  }
  return static_cast<int>(affected);
}

// The unnamed int argument is ignored. On success it returns the row count and sets *out; on any
// failure *out is unchanged.
int odbcSelect(DbConnection* conn, const char* sql, RecordSet** out, int, char* error) {
  if (conn == nullptr) return write_message(error, kFirstArgumentNull), -1;
  if (sql == nullptr) return write_message(error, kSecondArgumentNull), -1;
  if (out == nullptr) return write_message(error, kThirdArgumentNull), -1;
  if (mysql_query(conn, sql) != 0) return write_query_failure(error, conn, sql), -1;

  MYSQL_RES* result = mysql_store_result(conn);
  if (result == nullptr) {
    // A field count of zero separates a statement that yields no result set from a failed read.
    // The message then also carries the affected row count.
    if (mysql_field_count(conn) == 0) {
      // Not a failure to read rows: the statement yields none (and has taken effect).
      char affected[24];
      std::snprintf(affected, sizeof affected, "%lld", static_cast<long long>(mysql_affected_rows(conn)));
      write_message(error, {literal("mysql_store_result(): 获取SQL语句["), sql_text(sql),
                            literal("]的结果集合失败. {原因: 该语句不返回结果集合(已执行, 影响记录行数: "),
                            literal(affected), literal(")}")});
      drop_pending_results(conn);
      return -1;
    }
    return write_store_failure(error, sql, mysql_error(conn)), -1;
  }
  // Pending results are dropped before the row count is checked, so the connection stays usable
  // even when the set is refused.
  drop_pending_results(conn);
  // row_count and cursor are int, so a larger set is refused before a RecordSet is built.
  if (mysql_num_rows(result) > static_cast<my_ulonglong>(INT_MAX)) {
    mysql_free_result(result);
    return write_store_failure(error, sql, "结果集合的记录行数超出范围"), -1;
  }

  RecordSet* rs = new (std::nothrow) RecordSet{result, nullptr, static_cast<int>(mysql_num_rows(result)), 0};
  if (rs == nullptr) {
    mysql_free_result(result);
    return write_message(error, kRecordSetAllocation), -1;
  }
  // This fetches row 0 so that row is valid right away; with zero rows it returns 0 and leaves row
  // null. On failure odbcReleaseRecorder also frees result.
  if (odbcMoveFirst(rs) == -1) {
    odbcReleaseRecorder(rs);
    return -1;
  }
  *out = rs;
  return rs->row_count;
}

// Freeing the result also invalidates every value pointer handed out by odbcGetDataByNo for this
// set.
int odbcReleaseRecorder(RecordSet* rs) {
  if (rs == nullptr) return -1;
  if (rs->result != nullptr) mysql_free_result(rs->result);
  delete rs;
  return 0;
}

int odbcGetColCount(RecordSet* rs) {
  if (rs == nullptr || rs->result == nullptr) return -1;
  return static_cast<int>(mysql_num_fields(rs->result));
}

const char* odbcGetColName(RecordSet* rs, int index) {
  if (rs == nullptr || index < 0 || rs->result == nullptr) return nullptr;
  // The index is checked against the field count first, so mysql_fetch_field_direct only gets a
  // valid index.
  if (static_cast<unsigned>(index) >= mysql_num_fields(rs->result)) return nullptr;
  return mysql_fetch_field_direct(rs->result, static_cast<unsigned>(index))->name;
}

int odbcGetColNo(RecordSet* rs, const char* name) {
  if (rs == nullptr || name == nullptr || rs->result == nullptr) return -1;
  const unsigned count = mysql_num_fields(rs->result);
  // The i <= INT_MAX bound keeps the returned int non-negative. With duplicate names the first
  // match wins.
  for (unsigned i = 0; i < count && i <= static_cast<unsigned>(INT_MAX); ++i) {
    const char* column = mysql_fetch_field_direct(rs->result, i)->name;
    if (column != nullptr && ascii_equal_ignoring_case(column, name)) return static_cast<int>(i);
  }
  return -1;
}

const char* odbcGetDataByNo(RecordSet* rs, int index) {
  if (rs == nullptr || index < 0 || rs->result == nullptr || rs->row == nullptr) return nullptr;
  if (static_cast<unsigned>(index) >= mysql_num_fields(rs->result)) return nullptr;
  // At the end position this still reads the last fetched row, so callers should check odbcIsEOF
  // before reading.
  return rs->row[index];
}

const char* odbcGetDataByName(RecordSet* rs, const char* name) {
  // An unknown name gives -1 from odbcGetColNo, and the index < 0 check in odbcGetDataByNo turns
  // that into null.
  return odbcGetDataByNo(rs, odbcGetColNo(rs, name));
}

int odbcIsEOF(RecordSet* rs) {
  if (rs == nullptr) return -1;
  // With no rows, cursor 0 equals row_count, so a fresh empty set is at EOF at once.
  return rs->cursor >= rs->row_count || rs->cursor < 0 ? 1 : 0;
}

int odbcMoveCursor(RecordSet* rs, int mode, int count, char* error) {
  if (rs == nullptr) return write_message(error, kRecordSetNull), -1;
  long long target;  // wide enough for cursor +- count
  switch (mode) {
    case DBACCESS_MOVE_FORWARD:
    // Mode 6 moves as DBACCESS_MOVE_FORWARD does, and any unknown mode goes to row 0.
    case 6: target = static_cast<long long>(rs->cursor) + count; break;
    case DBACCESS_MOVE_FIRST: target = 0; break;
    // With zero rows the target is -1. It fails in_range and produces the error message.
    case DBACCESS_MOVE_LAST: target = static_cast<long long>(rs->row_count) - 1; break;
    case DBACCESS_MOVE_BACKWARD: target = static_cast<long long>(rs->cursor) - count; break;
    case DBACCESS_MOVE_ABSOLUTE: target = count; break;
    default: target = 0; break;
  }
  // Example: with 3 rows, cursor 2 and a forward count of 5, the target is 7. The message names 7
  // and the range 0--3.
  if (!in_range(rs, target)) {
    char target_text[24], rows_text[16];
    std::snprintf(target_text, sizeof target_text, "%lld", target);
    std::snprintf(rows_text, sizeof rows_text, "%d", rs->row_count);
    write_message(error, {literal("错误: 移动到的行号["), literal(target_text), literal("]超出数据行数的范围[0--"),
                          literal(rows_text), literal("]")});
    return -1;
  }
  return move_to(rs, static_cast<int>(target));
}

int odbcMoveFirst(RecordSet* rs) {
  if (rs == nullptr) return -1;
  return move_to(rs, 0);  // with no rows, row 0 is the end position: nothing to fetch
}

int odbcMoveLast(RecordSet* rs) {
  // With no rows, row_count - 1 would be -1, so the call is refused before move_to.
  if (rs == nullptr || rs->row_count == 0) return -1;
  return move_to(rs, rs->row_count - 1);
}

int odbcMoveNext(RecordSet* rs) {
  if (rs == nullptr) return -1;
  const long long target = static_cast<long long>(rs->cursor) + 1;
  // From the end position the target row_count + 1 is out of range, so it returns -1 and the
  // cursor is unchanged. odbcMovePrior does the same at row 0.
  return in_range(rs, target) ? move_to(rs, static_cast<int>(target)) : -1;
}

int odbcMovePrior(RecordSet* rs) {
  if (rs == nullptr) return -1;
  const long long target = static_cast<long long>(rs->cursor) - 1;
  return in_range(rs, target) ? move_to(rs, static_cast<int>(target)) : -1;
}

// Both odbcCommit and odbcRollback return 0 without any call to the client library.
int odbcCommit(DbConnection*, char*) { return 0; }

int odbcRollback(DbConnection*, char*) { return 0; }

}  // extern "C"
