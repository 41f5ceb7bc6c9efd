#!/bin/sh
# Runs one test program in a fixed environment of its own, so that nothing the machine's user has (settings,
# lock files, caches, language, time zone) changes a result, and no test changes what the user has:
#   a fresh HOME with its own XDG folders (config, data, cache, state, runtime), removed afterwards;
#   the C.UTF-8 locale and UTC.
# Listing the tests needs none of it.
#   run_isolated.sh <program> [arguments...]
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quarvex-test-home.XXXXXX") || exit 1
cleanup() { rm -rf "$home"; }
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$home/.config" "$home/.local" "$home/.local/share" "$home/.local/state" "$home/.cache" "$home/run" ||
  exit 1

export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
# The libraries' own per-user folders follow HOME; these point elsewhere when set.
unset WIRESHARK_CONFIG_DIR MYSQL_HOME MARIADB_HOME DBUS_SESSION_BUS_ADDRESS
unset LANGUAGE LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY LC_MESSAGES
export LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC

"$@"
