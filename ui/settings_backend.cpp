/*
 * Decides whether GSettings should use its memory backend by checking, in the order GLib would,
 * whether any session bus can be reached. settings_in_memory takes the environment and the socket
 * probe as functions, so it can be run against any environment; choose_settings_backend passes it
 * getenv and unix_socket_answers, which makes a real connect without waiting. unix_socket_answers
 * builds its address with unix_socket_address and reports no listener when that returns 0.
 */
#include "ui/settings_backend.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool set_and_not_empty(const char* value) { return value != nullptr && *value != '\0'; }

// A value of a D-Bus address with its %XX escapes undone.
std::string unescape(const std::string& text) {
  // A '%' is decoded only when two hex digits follow it: "a%41" gives "aA", while "%4" at the end
  // or "%zz" is copied unchanged.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The parts of the text between the separators.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept, so "a;;b" gives three parts and an empty text gives one empty part.
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Does one address ("transport:key=value,...") lead to a bus?
bool address_answers(const std::string& address, const EnvironmentLookup& environment,
                     const SocketAnswers& answers) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return false;
  const std::string transport = address.substr(0, colon);
  // A TCP address counts as a bus without any probe.
  if (transport == "tcp" || transport == "nonce-tcp") return true;
  if (transport != "unix") return false;
  // The first path=, abstract= or runtime=yes pair decides for the whole address. Pairs without
  // '=' and runtime with any other value are skipped.
  for (const std::string& pair : split(address.substr(colon + 1), ',')) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = pair.substr(0, equals);
    const std::string value = unescape(pair.substr(equals + 1));
    if (key == "path") return answers(value, false);
    if (key == "abstract") return answers(value, true);
    if (key == "runtime" && value == "yes") {
      const char* runtime = environment("XDG_RUNTIME_DIR");
      // runtime=yes with XDG_RUNTIME_DIR unset or empty makes this address fail; the loop does not
      // go on to later pairs.
      return set_and_not_empty(runtime) && answers(std::string(runtime) + "/bus", false);
    }
  }
  return false;
}

}  // namespace

bool settings_in_memory(const EnvironmentLookup& environment, const SocketAnswers& answers) {
  // A backend the user chose explicitly is left alone.
  if (set_and_not_empty(environment("GSETTINGS_BACKEND"))) return false;
  const char* address = environment("DBUS_SESSION_BUS_ADDRESS");
  if (set_and_not_empty(address)) {
    for (const std::string& one : split(address, ';')) {
      if (address_answers(one, environment, answers)) return false;
    }
    // Every listed address failed. The $XDG_RUNTIME_DIR/bus fallback applies only when the
    // variable is unset or empty.
    return true;
  }
  const char* runtime = environment("XDG_RUNTIME_DIR");
  return !(set_and_not_empty(runtime) && answers(std::string(runtime) + "/bus", false));
}

socklen_t unix_socket_address(const std::string& name, bool abstract_name, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  const size_t offset = abstract_name ? 1 : 0;
  // The '>=' leaves at least one zeroed byte after a path name. For an abstract name, sun_path[0]
  // stays the NUL set by the zeroing above.
  if (name.empty() || name.size() + offset >= sizeof address->sun_path) return 0;
  std::memcpy(address->sun_path + offset, name.data(), name.size());
  // The length stops at the name's end, so it includes no trailing NUL; for an abstract name this
  // length is what marks where the name ends.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
}

bool unix_socket_answers(const std::string& name, bool abstract_name) {
  sockaddr_un address;
  const socklen_t length = unix_socket_address(name, abstract_name, &address);
  if (length == 0) return false;
  // Non-blocking, so the probe never waits on a slow listener.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  // EAGAIN from a Unix socket means the listener's queue is full, so someone is listening.
  return rc == 0 || error == EAGAIN || error == EINPROGRESS;
}

void choose_settings_backend() {
  // The cast gives the lambda the const char* return type that EnvironmentLookup expects.
  if (settings_in_memory([](const char* name) { return static_cast<const char*>(std::getenv(name)); },
                         unix_socket_answers)) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
}
