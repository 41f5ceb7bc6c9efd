// Refusing code from the operator's folders while the process holds capabilities: the program's own
// g_module_open (which GTK, GIO and gdk-pixbuf call to load their modules) takes the place of GLib's and
// opens only files that library_path_is_trusted accepts.
#pragma once

namespace platform {

// From now on every module of a folder the operator could write is refused. Called by main, before GTK
// starts, when the process holds capabilities.
void guard_module_loading();
bool module_loading_guarded();

}  // namespace platform
