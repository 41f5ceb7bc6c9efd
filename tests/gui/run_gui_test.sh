#!/bin/sh
# Runs a GUI test program on its own virtual display, in the fixed environment of run_isolated.sh (a home
# of its own, C.UTF-8, UTC) with fixed fonts and GTK settings, so that no result depends on the fonts,
# theme or settings of the machine or of its user. Listing the tests needs no display.
#   run_gui_test.sh <fontconfig file> <program> [arguments...]
fonts=$1
shift
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
here=$(dirname "$0")
export FONTCONFIG_FILE="$fonts"
unset FONTCONFIG_PATH FONTCONFIG_SYSROOT
# GTK: the built-in theme, no settings read from or written to the user's desktop, no modules or
# input methods of the machine's desktop, and no accessibility bus (GTK would wait for it at every start).
export GSETTINGS_BACKEND=memory GTK_THEME=Adwaita GTK_IM_MODULE=gtk-im-context-simple NO_AT_BRIDGE=1 GTK_A11Y=none
# Always the virtual X display, never a Wayland session the tests were started from.
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY GTK_MODULES GTK2_RC_FILES GTK_RC_FILES GDK_SCALE GDK_DPI_SCALE XMODIFIERS QT_IM_MODULE
# -a picks a free display; starting the search at a random number keeps parallel runs apart.
exec "$here/../support/run_isolated.sh" xvfb-run -a -n "$(( 100 + $(od -An -N2 -tu2 /dev/urandom) % 30000 ))" \
  -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
