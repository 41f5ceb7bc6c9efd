#!/usr/bin/env bash
# Checks that the database access library exports exactly its nineteen functions and carries its SONAME.
#   check_exports.sh <path of libdbaccess.so>
set -euo pipefail
lib=$1

expected="odbcCommand
odbcCommit
odbcConnect
odbcDisConnect
odbcGetColCount
odbcGetColName
odbcGetColNo
odbcGetDataByName
odbcGetDataByNo
odbcGetLastID
odbcIsEOF
odbcMoveCursor
odbcMoveFirst
odbcMoveLast
odbcMoveNext
odbcMovePrior
odbcReleaseRecorder
odbcRollback
odbcSelect"

actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exported names differ from the interface:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
if [ "$soname" != "libdbaccess.so.1" ]; then
  echo "SONAME is '$soname', expected libdbaccess.so.1"
  exit 1
fi
echo "19 names exported, SONAME $soname"
