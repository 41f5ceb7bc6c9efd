/*
 * Keeps the installed hooks, falling back to a dropping instance, and the reset generation counter
 * that starts at 1, both atomics read without a lock.
 */
#include "engine/base/ui_hooks.h"

#include <atomic>

namespace {
NullUiHooks g_null_hooks;
std::atomic<UiHooks*> g_hooks{&g_null_hooks};
std::atomic<uint64_t> g_generation{1};
}  // namespace

void set_ui_hooks(UiHooks* hooks) { g_hooks.store(hooks ? hooks : &g_null_hooks, std::memory_order_release); }

UiHooks& ui_hooks() { return *g_hooks.load(std::memory_order_acquire); }

uint64_t analysis_generation() { return g_generation.load(std::memory_order_acquire); }

void advance_analysis_generation() { g_generation.fetch_add(1, std::memory_order_acq_rel); }
