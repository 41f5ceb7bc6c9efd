#!/bin/sh
# Runs a program on the current X display with a window manager (openbox) taking its windows, as on a
# desktop: started first and waited for until it has taken the screen, stopped when the program ends.
# Listing the tests needs none of it.
#   with_window_manager.sh <program> [arguments...]
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
for tool in openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "with_window_manager.sh: $tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
log=$(mktemp "${TMPDIR:-/tmp}/quarvex-wm.XXXXXX") || exit 1
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Up to three starts: a manager that ends before it has taken the screen is started again.
wm=
for start in 1 2 3; do
  openbox --sm-disable >"$log" 2>&1 &
  wm=$!
  tries=0
  while ! managed && kill -0 "$wm" 2>/dev/null && [ "$tries" -lt 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
  managed && kill -0 "$wm" 2>/dev/null && break
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  wm=
done
if [ -z "$wm" ]; then
  echo "with_window_manager.sh: the window manager did not start:" >&2
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
