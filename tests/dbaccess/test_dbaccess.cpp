// The database access library against a real MariaDB server (started by the test fixture, see
// mariadb_server.sh). Every test works on its own connection and TEMPORARY tables, so the tests may run
// in parallel against one server.
#include "dbaccess/dbaccess.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Defined in the C source of the tests and called from EveryFunctionRefusesANullRecordSet, so the
// null-handle checks also run through a C translation unit; it returns how many of its checks
// failed, 0 when all passed.
extern "C" int c_caller_null_handles(void);

namespace {

// ---------------------------------------------------------------------------------------------------
// The server under test

struct Server {
  // All of these must be non-empty after loading, or load_server returns null; socket is also
  // exported as MYSQL_UNIX_PORT for host-less connections.
  std::string host, socket, user, password, database;
  int port = 0;
};

// Reads the file named by QUARVEX_DB_CONFIG (key=value lines); QUARVEX_DB_HOST, _PORT, _SOCKET, _USER,
// _PASSWORD and _NAME override it. Host-less connections reach the server through MYSQL_UNIX_PORT.
const Server* load_server() {
  // A later line with the same key overwrites an earlier one, a line without '=' is skipped, and
  // the value keeps everything after the first '=', so it may itself contain '='.
  std::map<std::string, std::string> values;
  if (const char* file = std::getenv("QUARVEX_DB_CONFIG")) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // Each variable that is set replaces the value read from the file for its key.
  const std::pair<const char*, const char*> overrides[] = {
      {"QUARVEX_DB_HOST", "host"}, {"QUARVEX_DB_PORT", "port"}, {"QUARVEX_DB_SOCKET", "socket"},
      {"QUARVEX_DB_USER", "user"}, {"QUARVEX_DB_PASSWORD", "password"}, {"QUARVEX_DB_NAME", "database"}};
  for (const auto& [variable, key] : overrides) {
    if (const char* v = std::getenv(variable)) values[key] = v;
  }
  // values[key] inserts an empty entry for a missing key, so a missing field and an empty one are
  // treated alike: either makes the whole server unavailable.
  for (const char* key : {"host", "port", "socket", "user", "password", "database"}) {
    if (values[key].empty()) return nullptr;
  }
  // The fields follow the struct's order (host, socket, user, password, database, port); atoi
  // gives 0 for a port that is not a number. The Server lives for the whole process behind
  // server()'s static pointer and is never deleted.
  auto* s = new Server{values["host"], values["socket"], values["user"], values["password"], values["database"],
                       std::atoi(values["port"].c_str())};
  // The third argument 1 overwrites any value already set, so the library's default socket is the
  // fixture's one.
  setenv("MYSQL_UNIX_PORT", s->socket.c_str(), 1);
  return s;
}

// Loads the server before the first test, so that MYSQL_UNIX_PORT is set before any connection.
class ServerEnvironment : public ::testing::Environment {
 public:
  // Only forces server() to load; see the definition below.
  void SetUp() override;
};
// gtest takes ownership of the environment; the constant exists only so the registration runs
// during static initialization, before main starts the tests.
const ::testing::Environment* const kServerEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// load_server runs once, on the first call; every later call returns the same Server.
const Server& server() {
  static const Server* s = load_server();
  // Without a configuration no test can do anything and every caller needs a reference, so the
  // failure is recorded and the process stops.
  if (s == nullptr) {
    ADD_FAILURE() << "no test server: run the tests through ctest (the dbaccess_server fixture starts one), "
                     "or set QUARVEX_DB_CONFIG or QUARVEX_DB_HOST/PORT/SOCKET/USER/PASSWORD/NAME";
    std::abort();
  }
  return *s;
}

// Runs before the first test, so setenv happens on the main thread before any connection or test
// thread reads the environment.
void ServerEnvironment::SetUp() { (void)server(); }

// "{db}" and "{port}" in a pattern stand for the test database and the server's port.
std::string expand(std::string pattern) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{db}", server().database}, {"{port}", std::to_string(server().port)}}) {
    for (auto at = pattern.find(key); at != std::string::npos; at = pattern.find(key)) {
      pattern.replace(at, key.size(), value);
    }
  }
  return pattern;
}

// ---------------------------------------------------------------------------------------------------
// Helpers

struct ErrorText {
  // Zero-filled so that str() gives "" when a call writes no text; the tests compare against "" to
  // prove that.
  char text[DBACCESS_ERROR_BUFFER_SIZE] = {};
  // Lets an ErrorText be passed directly where the library takes a char* buffer.
  operator char*() { return text; }
  std::string str() const { return text; }
};

// unique_ptr calls its deleter only for a non-null pointer, so a refused connection never reaches
// odbcDisConnect through it.
struct ConnectionCloser {
  void operator()(DbConnection* c) const { odbcDisConnect(c, nullptr); }
};
using Connection = std::unique_ptr<DbConnection, ConnectionCloser>;

struct RecordSetReleaser {
  void operator()(RecordSet* rs) const { odbcReleaseRecorder(rs); }
};
using Records = std::unique_ptr<RecordSet, RecordSetReleaser>;

struct ConnectResult {
  int result;
  Connection conn;
  std::string error;
};

// The Connection takes ownership even after a refusal; conn then stays null because a refused
// connect leaves the out pointer as it was.
ConnectResult connect(const char* dsn, const char* user, const char* password) {
  ErrorText error;
  DbConnection* conn = nullptr;
  const int result = odbcConnect(&conn, dsn, user, password, error);
  return {result, Connection(conn), error.str()};
}

Connection connect_test_user() {
  const std::string dsn = expand("{db}@127.0.0.1:{port}");
  ConnectResult c = connect(dsn.c_str(), server().user.c_str(), server().password.c_str());
  EXPECT_EQ(c.result, 0) << c.error;
  return std::move(c.conn);
}

// The return value is the row count (n equals the LIMIT in QueriesWithNoneOneAndManyRows) and
// negative on failure; *rows receives it either way.
Records select(DbConnection* conn, const std::string& sql, int* rows = nullptr) {
  ErrorText error;
  RecordSet* rs = nullptr;
  const int n = odbcSelect(conn, sql.c_str(), &rs, 0, error);
  EXPECT_GE(n, 0) << sql << ": " << error.str();
  if (rows != nullptr) *rows = n;
  return Records(rs);
}

// -1 is the only failing result; any other value is the affected-row count and is passed back.
int command(DbConnection* conn, const std::string& sql) {
  ErrorText error;
  const int n = odbcCommand(conn, sql.c_str(), error);
  EXPECT_NE(n, -1) << sql << ": " << error.str();
  return n;
}

// The first column of the first row, or nullopt for NULL.
std::optional<std::string> scalar(DbConnection* conn, const std::string& sql) {
  // A failed select gives a null record set and so nullopt, the same as a SQL NULL; the failure
  // itself is reported by select's expectation.
  Records rs = select(conn, sql);
  const char* v = rs ? odbcGetDataByNo(rs.get(), 0) : nullptr;
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Checks only lead and continuation bytes, enough to show that a cut text does not end in the
// middle of a character.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Lead byte 0xxxxxxx gives 1 byte, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, anything else 0; "中" is
    // E4 B8 AD: E4 >> 4 is 14, so 3 bytes, both followers 10xxxxxx.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that runs past the end, such as a lone trailing E4, fails here.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The fixed start of every refused connection's text; the bracketed connection details and the
// reason follow.
const std::string kConnectPrefix = "mysql_real_connect(): 连接数据库失败[";

// ---------------------------------------------------------------------------------------------------
// Connecting

struct DataSourceCase {
  const char* dsn;      // pattern; nullptr for a null data source
  bool connects;
  const char* via;      // connected: the host part of USER() ("localhost" for the socket)
  const char* database; // connected: DATABASE(), nullptr for none
  const char* refused;  // refused: the bracketed part of the text before the reason
};

TEST(DataSource, FormsReachTheServerOrNameThePortTheyTried) {
  // The refused forms show the port the library puts into its text: an empty port after ':' gives
  // 3306, no ':' at all gives 0.
  const DataSourceCase cases[] = {
      {"{db}@127.0.0.1:{port}", true, "127.0.0.1", "{db}", nullptr},
      {"{db}@:{port}", true, "localhost", "{db}", nullptr},  // empty host: none, the socket
      {"{db}", true, "localhost", "{db}", nullptr},          // database alone: no host, port 0
      {"{db}:{port}", true, "localhost", "{db}", nullptr},
      {"@127.0.0.1:{port}", true, "127.0.0.1", nullptr, nullptr},  // empty database: none chosen
      {nullptr, true, "localhost", nullptr, nullptr},              // no database, no host
      {"{db}@127.0.0.1:", false, nullptr, nullptr, "DBName={db}; Host=127.0.0.1; Port=3306; UID={user}; PWD=******]"},
      {"{db}@127.0.0.1", false, nullptr, nullptr, "DBName={db}; Host=127.0.0.1; Port=0; UID={user}; PWD=******]"},
  };
  for (const DataSourceCase& c : cases) {
    // "(null)" only labels the trace; the null case passes nullptr to connect.
    const std::string dsn = c.dsn ? expand(c.dsn) : "(null)";
    SCOPED_TRACE(dsn);
    ConnectResult r = connect(c.dsn ? dsn.c_str() : nullptr, server().user.c_str(), server().password.c_str());
    if (!c.connects) {
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.conn, nullptr);
      std::string expected = kConnectPrefix + expand(c.refused) + ". {原因: ";
      // 6 is the length of "{user}"; each refused pattern holds it exactly once.
      expected.replace(expected.find("{user}"), 6, server().user);
      // Only the part up to the reason is fixed: the reason comes from the client library, so only
      // its closing brace is checked.
      EXPECT_EQ(r.error.substr(0, expected.size()), expected);
      EXPECT_TRUE(ends_with(r.error, "}")) << r.error;
      continue;
    }
    ASSERT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(scalar(r.conn.get(), "SELECT USER()"), server().user + "@" + c.via);
    const auto database = scalar(r.conn.get(), "SELECT DATABASE()");
    if (c.database) {
      EXPECT_EQ(database, expand(c.database));
    } else {
      EXPECT_EQ(database, std::nullopt);
    }
  }
}

TEST(DataSource, PortBeyondTheRangeIsNotWrappedOntoAnotherPort) {
  // 65536 + port would reach the server if the number were cut to 16 bits.
  const std::string dsn = expand("{db}@127.0.0.1:") + std::to_string(65536 + server().port);
  ConnectResult r = connect(dsn.c_str(), server().user.c_str(), server().password.c_str());
  // The whole text is compared, so the refusal must carry the library's range message and a port
  // value of 65536 rather than a reason from a server reached on a wrapped port.
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.error, kConnectPrefix + expand("DBName={db}; Host=127.0.0.1; Port=65536; UID=") + server().user +
                         "; PWD=******]. {原因: Port number out of range (0-65535)}");
}

TEST(Connect, RefusedConnectionMasksThePasswordWhateverItsLength) {
  const std::string dsn = expand("{db}@127.0.0.1:{port}");
  // Everything up to "(using password:" is the same for every case; only the tail differs, by
  // whether a password was sent.
  const std::string head = kConnectPrefix + expand("DBName={db}; Host=127.0.0.1; Port={port}; UID=") + server().user +
                           "; PWD=******]. {原因: Access denied for user '" + server().user + "'@'127.0.0.1' ";
  const struct {
    const char* password;
    const char* tail;
  } cases[] = {
      {"~", "(using password: YES)}"},
      {"wrong-password-of-some-length-0123456789", "(using password: YES)}"},
      {"密码不对", "(using password: YES)}"},
      {"", "(using password: NO)}"},  // an empty password is sent as none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    ConnectResult r = connect(dsn.c_str(), server().user.c_str(), c.password);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, head + c.tail);
    // Skipped for the empty password, since find("") always matches at 0.
    if (*c.password) {
      EXPECT_EQ(r.error.find(c.password), std::string::npos);
    }
  }
}

TEST(Connect, RefusedConnectionLeavesTheOutHandleAndNamesAbsentTextsAsNull) {
  // A null data source: no database, no host (the socket), port 3306 in the text.
  DbConnection* const sentinel = reinterpret_cast<DbConnection*>(0x1234);
  DbConnection* conn = sentinel;
  ErrorText error;
  ASSERT_EQ(odbcConnect(&conn, nullptr, "nobody", "secret-word", error), -1);
  EXPECT_EQ(conn, sentinel);
  // The user "nobody" is refused; the text is fixed up to the reason, with both absent texts named
  // "(null)".
  const std::string expected = kConnectPrefix + "DBName=(null); Host=(null); Port=3306; UID=nobody; PWD=******]. {原因: ";
  EXPECT_EQ(error.str().substr(0, expected.size()), expected);
  EXPECT_EQ(error.str().find("secret-word"), std::string::npos);
}

TEST(Connect, EmptyUserAndPasswordArePassedAsNone) {
  // No user: the client library logs in with the login name, which has a password-less socket account
  // (an empty name would be the anonymous user, which the server does not have).
  ConnectResult r = connect("", "", "");
  ASSERT_EQ(r.result, 0) << r.error;
  const auto user = scalar(r.conn.get(), "SELECT USER()");
  ASSERT_TRUE(user.has_value());
  // "@localhost" shows the socket was used; a first character other than '@' shows the user name
  // was not empty.
  EXPECT_TRUE(ends_with(*user, "@localhost")) << *user;
  EXPECT_NE(user->front(), '@') << *user;
}

TEST(Connect, NullArgumentsAreRefusedInOrder) {
  // The cases check the out pointer first, then the user, then the password; a null data source is
  // accepted, as the tests above show.
  DbConnection* conn = nullptr;
  const struct {
    DbConnection** out;
    const char* user;
    const char* password;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, nullptr, "错误：第一个参数指针不能为空"},
      {&conn, nullptr, nullptr, "错误：第三个参数指针不能为空"},
      {&conn, "u", nullptr, "错误：第四个参数指针不能为空"},
  };
  for (const auto& c : cases) {
    ErrorText error;
    EXPECT_EQ(odbcConnect(c.out, nullptr, c.user, c.password, error), -1);
    EXPECT_EQ(error.str(), c.text);
    // A null error buffer gives the same refusal, with no text written anywhere.
    EXPECT_EQ(odbcConnect(c.out, nullptr, c.user, c.password, nullptr), -1);  // no buffer: no text
  }
  // No refused call wrote the out pointer.
  EXPECT_EQ(conn, nullptr);
}

TEST(Connect, ManyThreadsConnectAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and join completes before the slots are read, so no lock
  // is needed.
  std::vector<std::string> answers(8);
  (void)server();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] {
      const std::string dsn = expand("{db}@127.0.0.1:{port}");
      DbConnection* conn = nullptr;
      // No gtest assertions inside the thread: a failure leaves the slot empty and the check after
      // join reports it.
      if (odbcConnect(&conn, dsn.c_str(), server().user.c_str(), server().password.c_str(), nullptr) != 0) return;
      RecordSet* rs = nullptr;
      const std::string sql = "SELECT " + std::to_string(i);
      // "SELECT i" yields exactly one row, so 1 is the only result that fills the slot.
      if (odbcSelect(conn, sql.c_str(), &rs, 0, nullptr) == 1) {
        const char* v = odbcGetDataByNo(rs, 0);
        answers[i] = v ? v : "(null)";
      }
      // Also reached with a null record set after a failed select; a null record set only returns
      // -1, as EveryFunctionRefusesANullRecordSet shows.
      odbcReleaseRecorder(rs);
      odbcDisConnect(conn, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

// ---------------------------------------------------------------------------------------------------
// Commands and queries

class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = connect_test_user();
    // An ASSERT in SetUp stops the test before its body when the connection failed.
    ASSERT_NE(conn_, nullptr);
  }
  DbConnection* conn() { return conn_.get(); }

  // A temporary table t (ID, Name) holding the given names in order.
  void make_names(const std::vector<std::string>& names) {
    // TEMPORARY tables belong to the connection, so parallel tests each see their own t; utf8mb4
    // holds the Chinese text of ChineseTextRoundTrips.
    command(conn(), "CREATE TEMPORARY TABLE t (ID INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(64)) CHARSET utf8mb4");
    if (names.empty()) return;
    std::string sql = "INSERT INTO t (Name) VALUES ";
    // The names go into the SQL unescaped, so they must not contain a single quote; {"a","b"}
    // gives VALUES ('a'),('b').
    for (std::size_t i = 0; i < names.size(); ++i) sql += (i ? ",('" : "('") + names[i] + "')";
    // A multi-row INSERT reports one affected row per name.
    EXPECT_EQ(command(conn(), sql), static_cast<int>(names.size()));
  }

  Connection conn_;
};

TEST_F(Db, QueriesWithNoneOneAndManyRows) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
  make_names(names);
  const struct {
    int limit;
  } cases[] = {{0}, {1}, {40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // -2 differs from the failure result -1 and from every row count, so an unset value is
    // noticed.
    int rows = -2;
    Records rs = select(conn(), "SELECT Name FROM t ORDER BY ID LIMIT " + std::to_string(c.limit), &rows);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rows, c.limit);
    EXPECT_EQ(odbcGetColCount(rs.get()), 1);
    // A result with rows starts on row 0; an empty one starts at the end.
    EXPECT_EQ(odbcIsEOF(rs.get()), c.limit == 0 ? 1 : 0);
    std::vector<std::string> seen;
    // odbcMoveNext returns the new position; after the last row it returns the row count and EOF
    // becomes 1, ending the loop; -1 would mean the move was refused.
    for (int at = 0; odbcIsEOF(rs.get()) == 0; at = odbcMoveNext(rs.get())) {
      ASSERT_NE(at, -1);
      seen.push_back(odbcGetDataByNo(rs.get(), 0));
    }
    EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.begin() + c.limit));
  }
}

// Which move function run calls; Cursor takes the step's mode and count.
enum class Op { First, Last, Next, Prior, Cursor };

struct MoveStep {
  Op op;
  int mode, count;       // odbcMoveCursor only
  int result;
  const char* current;   // the current row's Name afterwards
  int eof;
  const char* text;      // odbcMoveCursor's error text, "" for none
};

// Returns the move function's result for comparison with the step's expected result.
int run(RecordSet* rs, const MoveStep& s, char* error) {
  switch (s.op) {
    case Op::First: return odbcMoveFirst(rs);
    case Op::Last: return odbcMoveLast(rs);
    case Op::Next: return odbcMoveNext(rs);
    case Op::Prior: return odbcMovePrior(rs);
    case Op::Cursor: return odbcMoveCursor(rs, s.mode, s.count, error);
  }
  // Not reached for any Op value; it keeps the function from ending without a return.
  return -99;
}

void walk(RecordSet* rs, const std::vector<MoveStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const MoveStep& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    ErrorText error;
    EXPECT_EQ(run(rs, s, error), s.result);
    EXPECT_EQ(error.str(), s.text);
    // The lowercase name also exercises the case-insensitive lookup; the result is the current
    // row's Name, null when there is no row.
    const char* current = odbcGetDataByName(rs, "name");
    EXPECT_STREQ(current, s.current);
    EXPECT_EQ(odbcIsEOF(rs), s.eof);
  }
}

TEST_F(Db, MoveFunctionsAtTheEdges) {
  make_names({"a", "b", "c"});
  int rows = 0;
  Records rs = select(conn(), "SELECT ID, Name FROM t ORDER BY ID", &rows);
  ASSERT_EQ(rows, 3);
  const char* none = "";
  // By the expected results: modes 2 and 3 go to the first and last row ignoring the count, 5
  // takes the count as the row, 1 and 6 add it to the current row, 4 subtracts it, and other modes
  // go to row 0. A refused move leaves the row and EOF as they were. From row 0, mode 4 with
  // INT_MIN is reported as 2147483648, so the target row is computed without int overflow.
  walk(rs.get(), {
      {Op::Prior, 0, 0, -1, "a", 0, none},  // before row 0: nothing moves
      {Op::Next, 0, 0, 1, "b", 0, none},
      {Op::Next, 0, 0, 2, "c", 0, none},
      {Op::Next, 0, 0, 3, "c", 1, none},    // end position: the row count, the last row stays current
      {Op::Next, 0, 0, -1, "c", 1, none},   // beyond the end
      {Op::Prior, 0, 0, 2, "c", 0, none},
      {Op::First, 0, 0, 0, "a", 0, none},
      {Op::Last, 0, 0, 2, "c", 0, none},
      {Op::Cursor, 5, 3, 3, "c", 1, none},  // to the row count: end position
      {Op::Cursor, 5, 4, -1, "c", 1, "错误: 移动到的行号[4]超出数据行数的范围[0--3]"},
      {Op::Cursor, 5, -1, -1, "c", 1, "错误: 移动到的行号[-1]超出数据行数的范围[0--3]"},
      {Op::Cursor, 5, 1, 1, "b", 0, none},
      {Op::Cursor, 1, 1, 2, "c", 0, none},
      {Op::Cursor, 6, -2, 0, "a", 0, none},
      {Op::Cursor, 1, 4, -1, "a", 0, "错误: 移动到的行号[4]超出数据行数的范围[0--3]"},
      {Op::Cursor, 1, INT_MAX, -1, "a", 0, "错误: 移动到的行号[2147483647]超出数据行数的范围[0--3]"},
      {Op::Cursor, 3, 0, 2, "c", 0, none},
      {Op::Cursor, 4, 2, 0, "a", 0, none},
      {Op::Cursor, 4, 1, -1, "a", 0, "错误: 移动到的行号[-1]超出数据行数的范围[0--3]"},
      {Op::Cursor, 4, INT_MIN, -1, "a", 0, "错误: 移动到的行号[2147483648]超出数据行数的范围[0--3]"},
      {Op::Cursor, 5, 2, 2, "c", 0, none},
      {Op::Cursor, 2, 7, 0, "a", 0, none},  // first: the count is not read
      {Op::Cursor, 5, 2, 2, "c", 0, none},
      {Op::Cursor, 99, 2, 0, "a", 0, none},  // any other mode: row 0
  });
}

TEST_F(Db, MoveFunctionsOnAnEmptyRecordSet) {
  make_names({});
  int rows = -2;
  Records rs = select(conn(), "SELECT ID, Name FROM t", &rows);
  ASSERT_EQ(rows, 0);
  EXPECT_EQ(odbcIsEOF(rs.get()), 1);
  const char* none = "";
  // With no rows, the first position and the end position are both 0, so MoveFirst and a move to
  // row 0 succeed while the other moves are refused.
  walk(rs.get(), {
      {Op::First, 0, 0, 0, nullptr, 1, none},
      {Op::Last, 0, 0, -1, nullptr, 1, none},
      {Op::Next, 0, 0, -1, nullptr, 1, none},
      {Op::Prior, 0, 0, -1, nullptr, 1, none},
      {Op::Cursor, 5, 0, 0, nullptr, 1, none},
      {Op::Cursor, 3, 0, -1, nullptr, 1, "错误: 移动到的行号[-1]超出数据行数的范围[0--0]"},
      {Op::Cursor, 1, 1, -1, nullptr, 1, "错误: 移动到的行号[1]超出数据行数的范围[0--0]"},
  });
  // Column names and count are there even without a row.
  EXPECT_EQ(odbcGetColCount(rs.get()), 2);
  EXPECT_STREQ(odbcGetColName(rs.get(), 1), "Name");
}

TEST_F(Db, ColumnsByIndexAndByNameIgnoringCase) {
  make_names({"x"});
  // Two columns named alike except for case, and a NULL one, to test lookup order and NULL data.
  Records rs = select(conn(), "SELECT ID, Name, NULL AS Nothing, 'second' AS name FROM t");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(odbcGetColCount(rs.get()), 4);

  const struct {
    int index;
    const char* name;  // odbcGetColName
    const char* data;  // odbcGetDataByNo
  } by_index[] = {{0, "ID", "1"}, {1, "Name", "x"}, {2, "Nothing", nullptr}, {3, "name", "second"},
                  {4, nullptr, nullptr}, {-1, nullptr, nullptr}, {INT_MAX, nullptr, nullptr}};
  for (const auto& c : by_index) {
    SCOPED_TRACE(c.index);
    EXPECT_STREQ(odbcGetColName(rs.get(), c.index), c.name);
    EXPECT_STREQ(odbcGetDataByNo(rs.get(), c.index), c.data);
  }

  const std::string very_long = "name" + std::string(5000, 'e');
  const struct {
    const char* name;
    int index;
  } by_name[] = {{"id", 0}, {"ID", 0}, {"iD", 0}, {"NAME", 1}, {"name", 1} /* the first of two */,
                 {"nothing", 2}, {"nam", -1}, {"names", -1}, {"", -1}, {nullptr, -1}, {very_long.c_str(), -1}};
  for (const auto& c : by_name) {
    // The trace keeps 16 bytes so the long name does not flood the output.
    SCOPED_TRACE(c.name ? std::string(c.name).substr(0, 16) : "(null)");
    EXPECT_EQ(odbcGetColNo(rs.get(), c.name), c.index);
  }
  EXPECT_STREQ(odbcGetDataByName(rs.get(), "NAME"), "x");
  EXPECT_STREQ(odbcGetDataByName(rs.get(), "missing"), nullptr);
}

TEST(RecordSetNull, EveryFunctionRefusesANullRecordSet) {
  ErrorText error;
  EXPECT_EQ(odbcMoveCursor(nullptr, 5, 0, error), -1);
  EXPECT_EQ(error.str(), "错误: 第一个参数不能为空.");
  EXPECT_EQ(odbcMoveCursor(nullptr, 5, 0, nullptr), -1);
  EXPECT_EQ(odbcGetColCount(nullptr), -1);
  EXPECT_EQ(odbcGetColName(nullptr, 0), nullptr);
  EXPECT_EQ(odbcGetColNo(nullptr, "id"), -1);
  EXPECT_EQ(odbcGetDataByNo(nullptr, 0), nullptr);
  EXPECT_EQ(odbcGetDataByName(nullptr, "id"), nullptr);
  EXPECT_EQ(odbcIsEOF(nullptr), -1);
  EXPECT_EQ(odbcMoveFirst(nullptr), -1);
  EXPECT_EQ(odbcMoveLast(nullptr), -1);
  EXPECT_EQ(odbcMoveNext(nullptr), -1);
  EXPECT_EQ(odbcMovePrior(nullptr), -1);
  EXPECT_EQ(odbcReleaseRecorder(nullptr), -1);
  // The null argument here is the connection; commit and rollback report 0 rather than -1 for it.
  EXPECT_EQ(odbcCommit(nullptr, nullptr), 0);
  EXPECT_EQ(odbcRollback(nullptr, nullptr), 0);
  EXPECT_EQ(c_caller_null_handles(), 0);
}

TEST(Statements, NullArgumentsAreRefusedInOrder) {
  Connection conn = connect_test_user();
  ASSERT_NE(conn, nullptr);
  RecordSet* rs = nullptr;
  const struct {
    DbConnection* conn;
    const char* sql;
    RecordSet** out;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, nullptr, "错误：第一个参数指针不能为空"},
      {conn.get(), nullptr, nullptr, "错误：第二个参数指针不能为空"},
      {conn.get(), "SELECT 1", nullptr, "错误：第三个参数指针不能为空"},
  };
  for (const auto& c : cases) {
    ErrorText error;
    EXPECT_EQ(odbcSelect(c.conn, c.sql, c.out, 0, error), -1);
    EXPECT_EQ(error.str(), c.text);
    // Case three has a statement and only lacks the record-set pointer, which odbcCommand does not
    // take, so it would run.
    if (c.out == nullptr && c.sql != nullptr) continue;  // odbcCommand has no third argument
    ErrorText command_error;
    EXPECT_EQ(odbcCommand(c.conn, c.sql, command_error), -1);
    EXPECT_EQ(command_error.str(), c.text);
  }
  ErrorText error;
  EXPECT_EQ(odbcDisConnect(nullptr, error), -1);
  EXPECT_EQ(error.str(), "错误：第一个参数指针不能为空");
  // Cleared so the next check shows odbcGetLastID writes its own text.
  error.text[0] = '\0';
  EXPECT_EQ(odbcGetLastID(nullptr, error), -1);
  EXPECT_EQ(error.str(), "错误：第一个参数指针不能为空");
  EXPECT_EQ(rs, nullptr);
}

TEST_F(Db, CommandReturnsAffectedRows) {
  make_names({"a", "b", "c"});
  const struct {
    const char* sql;
    int affected;
  } cases[] = {
      {"UPDATE t SET Name = 'z' WHERE ID >= 2", 2},
      {"UPDATE t SET Name = 'z' WHERE ID >= 2", 0},  // nothing changes
      {"DELETE FROM t WHERE ID = 99", 0},
      {"SELECT * FROM t", 3},               // a statement with rows: the row count, rows dropped
      {"SELECT * FROM t WHERE ID = 1", 1},
      {"DELETE FROM t WHERE ID = 1", 1},
  };
  for (const auto& c : cases) {
    ErrorText error;
    EXPECT_EQ(odbcCommand(conn(), c.sql, error), c.affected) << c.sql << ": " << error.str();
  }
  // The connection still takes statements after a command that yielded rows.
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM t"), "2");
}

TEST_F(Db, ResultsOfAStoredProcedureAreDroppedSoTheConnectionStaysUsable) {
  // Procedures are not temporary, so the process id keeps parallel test runs on the one database
  // apart; CREATE OR REPLACE covers one left behind.
  const std::string proc = "p_rows_" + std::to_string(::getpid());
  command(conn(), "CREATE OR REPLACE PROCEDURE " + proc + "() SELECT 1 UNION SELECT 2");
  const std::string call = "CALL " + proc + "()";
  // The call yields two rows; the query right after it succeeds only if every result of the call
  // was read off the connection.
  EXPECT_EQ(command(conn(), call), 2);
  EXPECT_EQ(scalar(conn(), "SELECT 'after command'"), "after command");
  int rows = 0;
  Records rs = select(conn(), call, &rows);
  EXPECT_EQ(rows, 2);
  // Runs while rs is still held, so the record set must hold its rows already rather than keep
  // reading from the connection.
  EXPECT_EQ(scalar(conn(), "SELECT 'after select'"), "after select");
  // Dropped by hand since it outlives the connection.
  command(conn(), "DROP PROCEDURE " + proc);
}

TEST_F(Db, SelectOfAStatementWithoutRowsSaysSo) {
  make_names({});
  RecordSet* const sentinel = reinterpret_cast<RecordSet*>(0x5678);
  RecordSet* rs = sentinel;
  ErrorText error;
  const char* sql = "INSERT INTO t (Name) VALUES ('p'), ('q')";
  EXPECT_EQ(odbcSelect(conn(), sql, &rs, 0, error), -1);
  // A refusal leaves the out pointer as it was.
  EXPECT_EQ(rs, sentinel);
  EXPECT_EQ(error.str(), std::string("mysql_store_result(): 获取SQL语句[") + sql +
                             "]的结果集合失败. {原因: 该语句不返回结果集合(已执行, 影响记录行数: 2)}");
  // The statement was executed even though the select failed: both rows are in t.
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM t"), "2");
}

TEST_F(Db, StatementErrorsCarryTheStatementAndTheServersReason) {
  const struct {
    bool select;
    const char* sql;
    const char* text;
  } cases[] = {
      {false, "SELEC 1",
       "mysql_query(): 执行SQL语句[SELEC 1]失败. {原因: You have an error in your SQL syntax; check the manual "
       "that corresponds to your MariaDB server version for the right syntax to use near 'SELEC 1' at line 1}"},
      {true, "SELECT * FROM no_such_table",
       "mysql_query(): 执行SQL语句[SELECT * FROM no_such_table]失败. {原因: Table '{db}.no_such_table' doesn't "
       "exist}"},
      {false, "UPDATE no_such_table SET a = 1",
       "mysql_query(): 执行SQL语句[UPDATE no_such_table SET a = 1]失败. {原因: Table '{db}.no_such_table' doesn't "
       "exist}"},
  };
  for (const auto& c : cases) {
    ErrorText error;
    RecordSet* rs = nullptr;
    EXPECT_EQ(c.select ? odbcSelect(conn(), c.sql, &rs, 0, error) : odbcCommand(conn(), c.sql, error), -1);
    // expand puts the test database into the server's "{db}.no_such_table".
    EXPECT_EQ(error.str(), expand(c.text));
    EXPECT_EQ(rs, nullptr);
  }
}

TEST_F(Db, LastGeneratedId) {
  command(conn(), "CREATE TEMPORARY TABLE ids (ID BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v INT)");
  ErrorText error;
  // Nothing has been inserted on this connection yet.
  EXPECT_EQ(odbcGetLastID(conn(), error), 0);  // nothing inserted yet
  const struct {
    const char* sql;
    long long id;
  } cases[] = {
      {"INSERT INTO ids (v) VALUES (1)", 1},
      {"INSERT INTO ids (v) VALUES (2), (3), (4)", 2},  // a batch: its first id
      {"ALTER TABLE ids AUTO_INCREMENT = 3000000000", 0},
      {"INSERT INTO ids (v) VALUES (5)", 3000000000LL},  // above 2^31: kept whole
      {"INSERT INTO ids (ID, v) VALUES (4294967301, 6)", 4294967301LL},  // an explicit id counts too
      {"INSERT INTO ids (v) VALUES (7)", 4294967302LL},
  };
  for (const auto& c : cases) {
    command(conn(), c.sql);
    EXPECT_EQ(odbcGetLastID(conn(), error), c.id) << c.sql << ": " << error.str();
  }
}

TEST_F(Db, ChineseTextRoundTrips) {
  const std::string text = "网络数据分析：中文测试";
  make_names({text});
  Records rs = select(conn(), "SELECT Name AS 名称, CHAR_LENGTH(Name) AS n FROM t WHERE Name = '" + text + "'");
  ASSERT_NE(rs, nullptr);
  EXPECT_STREQ(odbcGetDataByName(rs.get(), "名称"), text.c_str());
  EXPECT_STREQ(odbcGetColName(rs.get(), 0), "名称");
  // The text has 11 characters; CHAR_LENGTH counts characters, and "N" finds the column n since
  // lookup ignores case.
  EXPECT_STREQ(odbcGetDataByName(rs.get(), "N"), "11");  // characters, not bytes: stored as UTF-8
}

// ---------------------------------------------------------------------------------------------------
// Error texts stay inside the buffer

// An error buffer followed by a guard area that no text may reach.
struct GuardedBuffer {
  // Any byte written past DBACCESS_ERROR_BUFFER_SIZE changes a 'G' in this guard area.
  static constexpr std::size_t kGuard = 256;
  char bytes[DBACCESS_ERROR_BUFFER_SIZE + kGuard];
  GuardedBuffer() { std::memset(bytes, 'G', sizeof bytes); }
  char* buffer() { return bytes; }
  bool guard_intact() const {
    for (std::size_t i = DBACCESS_ERROR_BUFFER_SIZE; i < sizeof bytes; ++i) {
      if (bytes[i] != 'G') return false;
    }
    // The text must also end with its NUL inside the buffer, which str() relies on.
    return std::memchr(bytes, '\0', DBACCESS_ERROR_BUFFER_SIZE) != nullptr;
  }
  std::string str() const { return bytes; }
};

std::string repeat(const std::string& unit, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST_F(Db, LongStatementIsCutInsideTheMessage) {
  // Three-byte characters make the cut fall inside a character unless it is placed with care.
  for (const std::string& unit : {std::string("x"), std::string("中"), std::string("a中")}) {
    // The misspelled keyword makes the server refuse it; 6000 units make the statement far longer
    // than the buffer.
    const std::string sql = "SELEC '" + repeat(unit, 6000) + "'";
    GuardedBuffer error;
    EXPECT_EQ(odbcCommand(conn(), sql.c_str(), error.buffer()), -1);
    ASSERT_TRUE(error.guard_intact());
    const std::string text = error.str();
    EXPECT_LT(text.size(), static_cast<std::size_t>(DBACCESS_ERROR_BUFFER_SIZE));
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_EQ(text.rfind("mysql_query(): 执行SQL语句[SELEC '", 0), 0u) << text;
    // The statement is cut and marked with "..." before its closing bracket, while the server's
    // reason is kept.
    EXPECT_NE(text.find("...]失败. {原因: You have an error in your SQL syntax"), std::string::npos) << text;
    // The end of the reason is still there, so the room for the reason is kept when the statement
    // is cut.
    EXPECT_TRUE(ends_with(text, "at line 1}")) << text;
  }
}

TEST(Connect, LongNamesAndPasswordStayInsideTheMessage) {
  const std::string long_name = repeat("用户", 1500);
  const std::string password = repeat("p", 5000);
  // Database, host and user are each far too long for the buffer; port 1 keeps the attempt short.
  const std::string dsn = repeat("库", 2000) + "@" + repeat("h", 3000) + ":1";
  GuardedBuffer error;
  DbConnection* conn = nullptr;
  EXPECT_EQ(odbcConnect(&conn, dsn.c_str(), long_name.c_str(), password.c_str(), error.buffer()), -1);
  ASSERT_TRUE(error.guard_intact());
  const std::string text = error.str();
  EXPECT_TRUE(valid_utf8(text));
  EXPECT_EQ(text.rfind(kConnectPrefix + "DBName=库", 0), 0u) << text;
  // Each long field is cut and marked with "...", and the field after it still appears.
  EXPECT_NE(text.find("...; Host=hhh"), std::string::npos) << text;
  EXPECT_NE(text.find("...; Port=1; UID=用户"), std::string::npos) << text;
  EXPECT_NE(text.find("...; PWD=******]. {原因: "), std::string::npos) << text;
  // Only the mask is written; no part of the password is copied.
  EXPECT_EQ(text.find("ppp"), std::string::npos);
}

}  // namespace
