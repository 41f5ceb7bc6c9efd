/*
 * Intercepts GLib's module loader so that, once guarding is on, only paths accepted by
 * library_path_is_trusted reach the real loader. A process-wide atomic flag is set by
 * guard_module_loading and is not cleared here; both replacements read it on every call. Each
 * replacement finds GLib's own function with dlsym(RTLD_NEXT).
 */
#include "platform/module_guard.h"

#include <atomic>

#include <dlfcn.h>
#include <gmodule.h>

#include "platform/privileges.h"

namespace platform {

namespace {
std::atomic<bool> g_guarded{false};
}  // namespace

void guard_module_loading() { g_guarded.store(true); }
bool module_loading_guarded() { return g_guarded.load(); }

}  // namespace platform

// These definitions in the program come before GLib's in the dynamic linker's search order, so the
// libraries' calls reach them first.
extern "C" GModule* g_module_open(const gchar* file_name, GModuleFlags flags) {
  using Open = GModule* (*)(const gchar*, GModuleFlags);
  // The lookup runs once, on the first call, as a function-local static. If it finds nothing,
  // every unrefused call returns null.
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "g_module_open"));
  if (platform::module_loading_guarded() && !platform::library_path_is_trusted(file_name)) return nullptr;
  return real ? real(file_name, flags) : nullptr;
}

extern "C" GModule* g_module_open_full(const gchar* file_name, GModuleFlags flags, GError** error) {
  using Open = GModule* (*)(const gchar*, GModuleFlags, GError**);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "g_module_open_full"));
  if (platform::module_loading_guarded() && !platform::library_path_is_trusted(file_name)) {
    g_set_error(error, G_MODULE_ERROR, G_MODULE_ERROR_FAILED, "%s: refused while the program holds capabilities",
                file_name ? file_name : "");
    return nullptr;
  }
  return real ? real(file_name, flags, error) : nullptr;
}
