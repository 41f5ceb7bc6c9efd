/*
 * Database access library: a thin layer over the MariaDB/MySQL client library for programs that load
 * libdbaccess.so. Plain C functions with undecorated names; callers need no client-library header.
 *
 * Results: -1 (or a null text) reports a failure. Functions that take an error buffer write a
 * NUL-terminated UTF-8 text into it on failure, unless the buffer is null. An error buffer must hold at
 * least DBACCESS_ERROR_BUFFER_SIZE bytes: no text written is longer than DBACCESS_ERROR_BUFFER_SIZE - 1
 * bytes. A long SQL text, user name, host or database name is cut inside the message (on a UTF-8
 * character boundary, marked "..."); the password never appears, only a fixed mask.
 *
 * Data source text: "database@host:port". With an '@' the database is the text before it and the host
 * the text after it up to ':' (an empty host means none); without an '@' the database is the text up to
 * ':' and there is no host. The port is the decimal number after ':', 3306 when nothing follows the ':',
 * and 0 (the client library's default) without a ':'. A null data source means no database, no host and
 * port 3306. Without a host the client library uses its local socket and ignores the port.
 *
 * A connection or record set belongs to its caller and must not be used from two threads at once;
 * different connections may be used from different threads.
 */
#ifndef QUARVEX_DBACCESS_DBACCESS_H
#define QUARVEX_DBACCESS_DBACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DBACCESS_API __attribute__((visibility("default")))
#else
#define DBACCESS_API
#endif

/* Capacity, in bytes including the terminating NUL, that every error buffer must provide. */
#define DBACCESS_ERROR_BUFFER_SIZE 2048

/* The text that stands for the password in a refused connection's message, whatever the password. */
#define DBACCESS_PASSWORD_MASK "******"

/* The client library's connection object (MYSQL), opaque to callers. */
typedef struct st_mysql DbConnection;

/* A stored query result with its cursor. */
typedef struct RecordSet RecordSet;

/* odbcMoveCursor modes. */
enum {
  DBACCESS_MOVE_FORWARD = 1,  /* cursor + count (6 does the same) */
  DBACCESS_MOVE_FIRST = 2,    /* row 0 */
  DBACCESS_MOVE_LAST = 3,     /* row count - 1 */
  DBACCESS_MOVE_BACKWARD = 4, /* cursor - count */
  DBACCESS_MOVE_ABSOLUTE = 5  /* row `count` itself; any other mode moves to row 0 */
};

/* Connects; on success stores the connection in *out and returns 0. An empty user or password is passed
   to the client library as none (a missing user name becomes the login name). Texts are exchanged with
   the server in UTF-8 (utf8mb4). */
DBACCESS_API int odbcConnect(DbConnection** out, const char* data_source, const char* user,
                             const char* password, char* error);
/* Closes the connection: 0, or -1 for a null connection. */
DBACCESS_API int odbcDisConnect(DbConnection* conn, char* error);

/* Runs a statement; returns the number of affected rows (for a statement that yields rows, the number
   of rows, which are read and dropped so that the connection stays usable), or -1. */
DBACCESS_API int odbcCommand(DbConnection* conn, const char* sql, char* error);

/* Runs a query and stores its whole result in a new record set positioned on row 0; returns the row
   count and the record set in *out, or -1 (out untouched). A statement that yields no result set (an
   INSERT, say) has taken effect but is reported as a failure with its own text. The fourth argument is
   not read. Free the record set with odbcReleaseRecorder. */
DBACCESS_API int odbcSelect(DbConnection* conn, const char* sql, RecordSet** out, int reserved, char* error);
/* Frees the record set and its result: 0, or -1 for a null record set. */
DBACCESS_API int odbcReleaseRecorder(RecordSet* rs);

/* The AUTO_INCREMENT id of the last INSERT on the connection (0 when none), or -1. The result is a
   64-bit signed integer so that the whole id comes back: ids above 2^31 are returned unchanged; only an
   id above 2^63 - 1 (possible for BIGINT UNSIGNED columns alone) is reported as a failure. */
DBACCESS_API long long odbcGetLastID(DbConnection* conn, char* error);

/* Number of columns, or -1. */
DBACCESS_API int odbcGetColCount(RecordSet* rs);
/* The name of column index (from 0), or null. Valid until the record set is released. */
DBACCESS_API const char* odbcGetColName(RecordSet* rs, int index);
/* Index of the first column whose name equals name ignoring ASCII case, or -1. */
DBACCESS_API int odbcGetColNo(RecordSet* rs, const char* name);
/* The current row's text of a column (null for SQL NULL, a bad column or no current row). Valid until
   the record set is released; at the end position the last row stays current. */
DBACCESS_API const char* odbcGetDataByNo(RecordSet* rs, int index);
DBACCESS_API const char* odbcGetDataByName(RecordSet* rs, const char* name);

/* 1 at the end position (cursor equal to the row count) or beyond, 0 on a row, -1 for null. */
DBACCESS_API int odbcIsEOF(RecordSet* rs);
/* Moves the cursor (see the modes above); returns the new row index, which is the row count at the
   end position, or -1 (a target outside 0..row count writes a text and leaves the cursor). */
DBACCESS_API int odbcMoveCursor(RecordSet* rs, int mode, int count, char* error);
/* Row 0: 0 (also for an empty record set), or -1. */
DBACCESS_API int odbcMoveFirst(RecordSet* rs);
/* The last row: its index, or -1 (also for an empty record set). */
DBACCESS_API int odbcMoveLast(RecordSet* rs);
/* The next row: its index, the row count at the end position, or -1 beyond it. */
DBACCESS_API int odbcMoveNext(RecordSet* rs);
/* The previous row: its index, or -1 before row 0. */
DBACCESS_API int odbcMovePrior(RecordSet* rs);

/* No operation: every statement takes effect as the server's default mode decides. Both return 0. */
DBACCESS_API int odbcCommit(DbConnection* conn, char* error);
DBACCESS_API int odbcRollback(DbConnection* conn, char* error);

#ifdef __cplusplus
}
#endif

#endif /* QUARVEX_DBACCESS_DBACCESS_H */
