#include "platform/privileges.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

bool get_capabilities(CapabilitySets* sets) {
  return ::syscall(SYS_capget, &sets->header, sets->data) == 0;
}

bool set_capabilities(CapabilitySets* sets) {
  sets->header.pid = 0;  // the calling thread
  return ::syscall(SYS_capset, &sets->header, sets->data) == 0;
}

constexpr uint32_t bit(int capability) { return 1u << (capability % 32); }
constexpr int word(int capability) { return capability / 32; }

bool permitted(const CapabilitySets& sets, int capability) {
  return (sets.data[word(capability)].permitted & bit(capability)) != 0;
}
bool effective(const CapabilitySets& sets, int capability) {
  return (sets.data[word(capability)].effective & bit(capability)) != 0;
}

// Variables through which a library would load code (or the list of code to load) from a place the caller
// of the program chooses. Prefixes end with '_'.
constexpr const char* kUnsafeNames[] = {
    "LD_",           // the dynamic linker
    "GTK_",          // GTK_MODULES, GTK_PATH, GTK_EXE_PREFIX, GTK_IM_MODULE_FILE, GTK_DATA_PREFIX
    "GTK2_MODULES", "GTK3_MODULES",
    "GDK_PIXBUF_",   // image loader modules
    "GIO_",          // GIO_EXTRA_MODULES, GIO_MODULE_DIR, GIO_USE_*
    "GSETTINGS_BACKEND",
    "GST_",          // media plug-ins of the web view
    "PANGO_",
    "WEBKIT_",
    "WIRESHARK_",    // WIRESHARK_PLUGIN_DIR, WIRESHARK_DATA_DIR (init.lua), WIRESHARK_CONFIG_DIR, ...
    "LUA_",          // LUA_PATH, LUA_CPATH, LUA_INIT and their versioned forms
    "LIBGL_", "MESA_", "EGL_", "__EGL_", "__GLX_", "GBM_", "VDPAU_", "LIBVA_",  // graphics drivers
    "GCONV_PATH", "LOCPATH", "NLSPATH",
    "PYTHON", "PERL5LIB", "PERLLIB",
};
// Names under the prefixes above that select among installed (system) modules only.
constexpr const char* kSafeNames[] = {"GTK_IM_MODULE"};

bool owned_by_root_and_not_writable_by_others(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool holds_capabilities() {
  CapabilitySets sets;
  if (!get_capabilities(&sets)) return ::geteuid() == 0;
  for (const auto& d : sets.data) {
    if (d.permitted != 0 || d.effective != 0) return true;
  }
  return false;
}

bool environment_entry_is_safe(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('='));
  for (const char* safe : kSafeNames) {
    if (name == safe) return true;
  }
  for (const char* unsafe : kUnsafeNames) {
    const size_t n = std::strlen(unsafe);
    const bool prefix = unsafe[n - 1] == '_';
    if (prefix ? name.compare(0, n, unsafe) == 0 : (name == unsafe || name.compare(0, n, unsafe) == 0)) return false;
  }
  return true;
}

std::vector<std::string> unsafe_environment_names(const std::vector<std::string>& environment) {
  std::vector<std::string> names;
  for (const std::string& entry : environment) {
    if (!environment_entry_is_safe(entry)) names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

bool secure_privileged_start() {
  if (!holds_capabilities()) return false;
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  for (const std::string& name : unsafe_environment_names(environment)) ::unsetenv(name.c_str());

  // Nothing started from here inherits a capability.
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  CapabilitySets sets;
  if (get_capabilities(&sets)) {
    for (auto& d : sets.data) d.inheritable = 0;
    // A process that is not root holds only the capture capabilities; they become effective around the
    // opening of an adapter (CaptureCapabilities), in the thread that opens it.
    if (::getuid() != 0 && ::geteuid() != 0) {
      for (auto& d : sets.data) d.effective = 0;
    }
    set_capabilities(&sets);
  }
  return true;
}

bool library_path_is_trusted(const char* path) {
  if (path == nullptr) return true;  // the program itself
  if (std::strchr(path, '/') == nullptr) return true;  // searched in the system's folders only
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) return false;
  const bool system_folder = std::strncmp(resolved, "/usr/", 5) == 0 || std::strncmp(resolved, "/lib", 4) == 0;
  if (!system_folder) return false;
  std::filesystem::path p(resolved);
  while (true) {
    if (!owned_by_root_and_not_writable_by_others(p.c_str())) return false;
    if (p == p.root_path()) return true;
    p = p.parent_path();
  }
}

CaptureCapabilities::CaptureCapabilities() {
  CapabilitySets sets;
  if (!get_capabilities(&sets)) return;
  bool wanted = false;
  for (int capability : {CAP_NET_RAW, CAP_NET_ADMIN}) {
    if (permitted(sets, capability) && !effective(sets, capability)) {
      sets.data[word(capability)].effective |= bit(capability);
      wanted = true;
    }
  }
  if (wanted) raised_ = set_capabilities(&sets);
}

CaptureCapabilities::~CaptureCapabilities() {
  if (!raised_) return;
  CapabilitySets sets;
  if (!get_capabilities(&sets)) return;
  for (int capability : {CAP_NET_RAW, CAP_NET_ADMIN}) sets.data[word(capability)].effective &= ~bit(capability);
  set_capabilities(&sets);
}

}  // namespace platform
