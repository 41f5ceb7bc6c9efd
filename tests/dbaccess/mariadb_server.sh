#!/usr/bin/env bash
# A throw-away MariaDB server for the database access tests.
#
#   mariadb_server.sh start <dir>   creates a data folder, starts mariadbd on its own socket and a free
#                                   loopback port, creates the test database and users, and writes
#                                   <dir>/connection.cfg (key=value lines) for the test program
#   mariadb_server.sh stop <dir>    shuts the server down and removes its data folder
#
# The data folder, the socket and the server's temporary folder live in a private folder under
# ${TMPDIR:-/tmp} (a socket path must stay short); <dir>/runtime names it. Nothing outside those two folders
# is touched; every program runs with --no-defaults so that /etc/mysql is never read. A starting server
# clears the "#sql*" files of its temporary folder: with a shared one (the system's /tmp) it would remove
# the files of another test run's server, so each has its own.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
fi

PATH=$PATH:/usr/sbin:/usr/local/sbin
DB_NAME=quarvex_test
DB_USER=quarvex
DB_PASSWORD='Qv-test:pw#7'

find_tool() {
  command -v "$1" 2>/dev/null || { echo "$0: $1 not found (install mariadb-server and mariadb-client)" >&2; exit 1; }
}

shutdown_server() {  # <runtime folder>
  local rt=$1 pid=""
  [ -f "$rt/pid" ] && pid=$(cat "$rt/pid" 2>/dev/null || true)
  if [ -S "$rt/sock" ]; then
    "$(find_tool mariadb-admin)" --no-defaults --socket="$rt/sock" -uroot --connect-timeout=5 shutdown \
      >/dev/null 2>&1 || true
  fi
  if [ -n "$pid" ]; then
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$rt"
}

stop() {
  local rt
  [ -f "$dir/runtime" ] || return 0
  rt=$(cat "$dir/runtime")
  case $rt in
    */quarvex-mariadb.*) shutdown_server "$rt" ;;
    *) echo "$0: refusing to remove unexpected folder '$rt'" >&2; exit 1 ;;
  esac
  rm -f "$dir/runtime" "$dir/connection.cfg"
}

# Prints a loopback port that nothing listens on at the moment.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "$0: no free loopback port found" >&2
  return 1
}

start() {
  local installdb mariadbd admin client rt port pid user ok
  installdb=$(find_tool mariadb-install-db)
  mariadbd=$(find_tool mariadbd)
  admin=$(find_tool mariadb-admin)
  client=$(find_tool mariadb)
  user=$(id -un)

  stop  # a server left over from an interrupted run
  mkdir -p "$dir"
  rt=$(mktemp -d "${TMPDIR:-/tmp}/quarvex-mariadb.XXXXXX")
  echo "$rt" >"$dir/runtime"
  mkdir "$rt/tmp"

  if ! "$installdb" --no-defaults --user="$user" --datadir="$rt/data" --tmpdir="$rt/tmp" \
      --auth-root-authentication-method=normal --skip-test-db >"$rt/install.log" 2>&1; then
    cat "$rt/install.log" >&2
    echo "$0: mariadb-install-db failed" >&2
    exit 1
  fi

  # Another process may take the chosen port before the server binds it: try a few ports.
  ok=0
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$mariadbd" --no-defaults --user="$user" --datadir="$rt/data" --tmpdir="$rt/tmp" --socket="$rt/sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$rt/pid" --log-error="$rt/err.log" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --innodb-buffer-pool-size=16M --skip-log-bin </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$rt/pid"
    for _ in $(seq 1 300); do
      if "$admin" --no-defaults --socket="$rt/sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1; then
        ok=1
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ $ok -eq 1 ] && break
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$rt/sock" "$rt/pid"
  done
  if [ $ok -ne 1 ]; then
    tail -n 30 "$rt/err.log" >&2 || true
    echo "$0: mariadbd did not start" >&2
    exit 1
  fi

  # The test user reaches the server over TCP (127.0.0.1) and over the socket (localhost). The login
  # name gets a password-less account on the socket: a client given no user name logs in as it.
  # root keeps only its socket account (the socket lies in a private folder): no password-less root over
  # TCP for other users of the machine.
  "$client" --no-defaults --socket="$rt/sock" -uroot <<SQL
DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
FLUSH PRIVILEGES;
CREATE DATABASE $DB_NAME CHARACTER SET utf8mb4;
CREATE USER '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
GRANT ALL ON $DB_NAME.* TO '$DB_USER'@'127.0.0.1';
GRANT ALL ON $DB_NAME.* TO '$DB_USER'@'localhost';
CREATE USER IF NOT EXISTS '$user'@'localhost';
SQL

  cat >"$dir/connection.cfg" <<CFG
host=127.0.0.1
port=$port
socket=$rt/sock
user=$DB_USER
password=$DB_PASSWORD
database=$DB_NAME
CFG
  echo "mariadbd started: pid $pid, port $port, socket $rt/sock"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop <dir>" >&2; exit 2 ;;
esac
