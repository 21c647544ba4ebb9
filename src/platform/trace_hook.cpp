/*
 * Keeps one process-wide hook pointer, null until set; the release store pairs with the acquire
 * load, so a reader also sees what was written before the hook was installed.
 */
#include "platform/trace_hook.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<TraceHook> g_traceHook{nullptr};
}  // namespace

void setTraceHook(TraceHook hook) { g_traceHook.store(hook, std::memory_order_release); }

TraceHook traceHook() { return g_traceHook.load(std::memory_order_acquire); }

}  // namespace platform
