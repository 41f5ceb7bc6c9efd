#include "engine/capture/personal_plugins.h"

#include <atomic>

#include <dlfcn.h>

namespace {
std::atomic<bool> g_blocked{false};

using Getter = const char* (*)();

const char* forward(const char* name) {
  Getter real = reinterpret_cast<Getter>(dlsym(RTLD_NEXT, name));
  return real ? real() : kNoPersonalFolder;
}
}  // namespace

void block_personal_plugins() { g_blocked.store(true); }
bool personal_plugins_blocked() { return g_blocked.load(); }

// The library's own functions are found after these in the dynamic linker's search order: its Lua start
// asks here for the folders it loads the operator's scripts from.
extern "C" const char* get_plugins_pers_dir() {
  if (g_blocked.load()) return kNoPersonalFolder;
  return forward("get_plugins_pers_dir");
}

extern "C" const char* get_plugins_pers_dir_with_version() {
  if (g_blocked.load()) return kNoPersonalFolder;
  return forward("get_plugins_pers_dir_with_version");
}
