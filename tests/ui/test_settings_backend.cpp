// Where GTK keeps its settings: in memory when no session bus answers, else as the session has it.
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "ui/settings_backend.h"

namespace {

// Each row pairs an environment and the socket names that have a listener with the verdict
// expected from settings_in_memory. Both lookups are injected as lambdas, so no real variable or
// socket is read. Two traces: with only XDG_RUNTIME_DIR set and kRuntime + "/bus" answering, the
// result is false. Once DBUS_SESSION_BUS_ADDRESS names the missing "/tmp/gone", the same answering
// runtime bus no longer counts, and the result is true.
TEST(SettingsBackend, MemoryOnlyWhenNotChosenAndNoSessionBusAnswers) {
  struct Row {
    std::map<std::string, std::string> environment;
    // Abstract names carry a leading "@" here so they cannot match a path socket of the same text;
    // the answers lambda adds the same prefix when asked about an abstract name.
    std::set<std::string> answering;  // the sockets with a listener; an abstract name starts with "@"
    bool in_memory;
  };
  const std::string kRuntime = "/run/user/7";
  // Worked cases: ";" separates candidate addresses, so a gone first path with an answering second
  // still gives false. "%20" in a path is matched as a space. A "tcp:" address is false without
  // any listener. "autolaunch:" and an unparsable value are true.
  const std::vector<Row> rows = {
      {{}, {}, true},
      {{{"XDG_RUNTIME_DIR", kRuntime}}, {}, true},
      {{{"XDG_RUNTIME_DIR", kRuntime}}, {kRuntime + "/bus"}, false},
      {{{"GSETTINGS_BACKEND", "dconf"}}, {}, false},
      {{{"GSETTINGS_BACKEND", ""}}, {}, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", kRuntime}}, {kRuntime + "/bus"}, false},
      // A set address is the only place GLib looks.
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/gone"}, {"XDG_RUNTIME_DIR", kRuntime}}, {kRuntime + "/bus"},
       true},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/gone;unix:path=/tmp/with%20blank,guid=1f"}},
       {"/tmp/with blank"}, false},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-X,guid=1f"}}, {"@/tmp/dbus-X"}, false},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-X"}}, {"/tmp/dbus-X"}, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:runtime=yes"}, {"XDG_RUNTIME_DIR", kRuntime}}, {kRuntime + "/bus"},
       false},
      {{{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=127.0.0.1,port=4"}}, {}, false},
      {{{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, {}, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", "nonsense"}}, {}, true},
  };
  // The trace lists the row's variables so a failing expectation names its row; an empty trace
  // marks the row with no variables.
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& [name, value] : row.environment) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    // Mirrors getenv: an unset name yields nullptr, which keeps unset apart from set-but-empty
    // (GSETTINGS_BACKEND "" gives true, "dconf" gives false).
    const auto environment = [&](const char* name) -> const char* {
      const auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    };
    // For "unix:abstract=/tmp/dbus-X" only "@/tmp/dbus-X" answers; a path socket "/tmp/dbus-X"
    // leaves the row in memory.
    const auto answers = [&](const std::string& name, bool abstract_name) {
      return row.answering.count((abstract_name ? "@" : "") + name) > 0;
    };
    EXPECT_EQ(settings_in_memory(environment, answers), row.in_memory);
  }
}

// A Unix stream socket bound to the name; listening when asked. -1 on failure.
int bound_socket(const std::string& name, bool abstract_name, bool listening) {
  sockaddr_un address;
  // A returned length of 0 is treated as failure, the same as a failed socket, bind or listen
  // call.
  const socklen_t length = unix_socket_address(name, abstract_name, &address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || length == 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd, 4) != 0)) {
    // Every failure path closes a descriptor that was opened, so the caller only ever owns a valid
    // fd or gets -1.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Three real sockets: a path socket that listens, a path socket that is only bound, and a
// listening abstract socket whose name includes the pid so concurrent runs do not clash.
TEST(SettingsBackend, ASocketAnswersOnlyWithAListener) {
  testsupport::TempDir dir;
  const std::string listening = (dir.path() / "listening").string();
  const std::string bound_only = (dir.path() / "bound").string();
  const std::string plain_file = dir.write("plain", "x").string();
  const std::string abstract = "quarvex-test-bus-" + std::to_string(::getpid());
  const std::vector<int> sockets = {bound_socket(listening, false, true), bound_socket(bound_only, false, false),
                                    bound_socket(abstract, true, true)};
  for (int fd : sockets) ASSERT_GE(fd, 0);
  struct Row {
    std::string name;
    bool abstract_name;
    bool answers;
  };
  // Only a name with a listener answers. A bound socket without listen, a plain file and missing
  // names do not, and neither does the abstract name asked for as a path.
  const std::vector<Row> rows = {
      {listening, false, true},        {abstract, true, true},   {bound_only, false, false},
      {plain_file, false, false},      {listening + "-gone", false, false},
      {abstract + "-gone", true, false}, {abstract, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unix_socket_answers(row.name, row.abstract_name), row.answers);
  }
  for (int fd : sockets) ::close(fd);
}

}  // namespace
