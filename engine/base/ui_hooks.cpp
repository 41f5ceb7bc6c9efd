#include "engine/base/ui_hooks.h"

#include <atomic>

namespace {
NullUiHooks g_null_hooks;
std::atomic<UiHooks*> g_hooks{&g_null_hooks};
}  // namespace

void set_ui_hooks(UiHooks* hooks) { g_hooks.store(hooks ? hooks : &g_null_hooks, std::memory_order_release); }

UiHooks& ui_hooks() { return *g_hooks.load(std::memory_order_acquire); }
