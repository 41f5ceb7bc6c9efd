// Where GTK keeps its settings (the file choosers' among them) for the run. GLib's usual store (dconf) talks
// over the D-Bus session bus; with none reachable (a console login, sg, env -i) every file chooser prints
// dozens of warnings on the terminal. The program then has GLib keep them in memory.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>

// The value of an environment variable, nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;
// Whether a listener answers on a Unix socket: a path in the file system, or an abstract name.
using SocketAnswers = std::function<bool(const std::string& name, bool abstract_name)>;

// True when GSettings should keep its settings in memory: GSETTINGS_BACKEND is not set (or empty), and no
// session bus answers where GLib would look for one: on one of the unix: addresses (path=, abstract=,
// runtime=yes) of DBUS_SESSION_BUS_ADDRESS, or, with that unset or empty, on $XDG_RUNTIME_DIR/bus. An
// address of a TCP transport counts as a bus (it is left to GLib); any other one (autolaunch:, disabled:)
// does not.
bool settings_in_memory(const EnvironmentLookup& environment, const SocketAnswers& answers);

// The address of a Unix socket: a path, or an abstract name (a NUL, then the name). Its length, 0 when the
// name is empty or does not fit.
socklen_t unix_socket_address(const std::string& name, bool abstract_name, sockaddr_un* address);

// A connect without waiting to the Unix socket: true when a listener takes it (or its queue is full).
bool unix_socket_answers(const std::string& name, bool abstract_name);

// Sets GSETTINGS_BACKEND=memory in the program's environment when settings_in_memory says so of its own
// environment. Called first in main, before any thread and before GTK starts.
void choose_settings_backend();
