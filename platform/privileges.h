// Capture capabilities: the program file carries cap_net_raw and cap_net_admin (only members of the capture
// group may run it). While the process holds capabilities nothing from the operator's environment or
// folders may be loaded as code, and the capabilities are effective only while an adapter is opened.
#pragma once

#include <string>
#include <vector>

namespace platform {

// True when the process holds any capability in its permitted set (started by root, or from a program
// file with capabilities).
bool holds_capabilities();

// Whether an environment entry ("NAME=value") may stay in a process that holds capabilities: variables
// that make libraries load code or read configuration from a place the caller chooses (GTK, GIO, GDK,
// the dynamic linker, Lua, the dissection library, graphics drivers, media plug-ins) do not.
bool environment_entry_is_safe(const std::string& entry);
// The names of the variables of the environment (each "NAME=value") that environment_entry_is_safe refuses.
std::vector<std::string> unsafe_environment_names(const std::vector<std::string>& environment);

// The very first step of main when the process holds capabilities: removes the unsafe environment
// variables, clears the inheritable and ambient sets (a program started from here gets none), and for a
// process that is not root keeps cap_net_raw and cap_net_admin only in the permitted set (not effective).
// Returns whether the process holds capabilities.
bool secure_privileged_start();

// Whether a file may be loaded as code (dlopen) by a process that holds capabilities: a name without a
// folder (found by the dynamic linker in the system's folders), or a file below /usr or /lib that is
// owned by root and writable by no one else, in folders of the same kind.
bool library_path_is_trusted(const char* path);

// Makes cap_net_raw and cap_net_admin effective in the calling thread while the object lives, when they are
// permitted but not effective (a process started from the program file by a member of the capture group);
// nothing otherwise. Capabilities are per thread on Linux: other threads are not affected.
class CaptureCapabilities {
 public:
  CaptureCapabilities();
  ~CaptureCapabilities();
  CaptureCapabilities(const CaptureCapabilities&) = delete;
  CaptureCapabilities& operator=(const CaptureCapabilities&) = delete;

 private:
  bool raised_ = false;
};

}  // namespace platform
