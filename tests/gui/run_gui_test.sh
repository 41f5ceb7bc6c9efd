#!/bin/sh
# Runs a GUI test program on its own virtual display. Listing the tests needs no display.
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
# No accessibility bus under Xvfb: GTK would wait for it at every start.
export NO_AT_BRIDGE=1 GTK_A11Y=none
# -a picks a free display; starting the search at a random number keeps parallel runs apart.
exec xvfb-run -a -n "$(( 100 + $(od -An -N2 -tu2 /dev/urandom) % 30000 ))" \
  -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
