/* A C caller of the library: the header compiles as C without the client library's header, and the
   functions link by their plain names. */
#include <stddef.h>

#include "dbaccess/dbaccess.h"

int c_caller_null_handles(void) {
  char error[DBACCESS_ERROR_BUFFER_SIZE];
  int failures = 0;
  failures += odbcGetColCount(NULL) != -1;
  failures += odbcIsEOF(NULL) != -1;
  failures += odbcMoveNext(NULL) != -1;
  failures += odbcGetDataByName(NULL, "id") != NULL;
  failures += odbcDisConnect(NULL, error) != -1;
  failures += odbcGetLastID(NULL, NULL) != -1;
  return failures;
}
