// Placeholder until the dispatcher lands: keeps the link working.
#include "trace/trace.h"

namespace medialog {
namespace {
int g_filter = 0x00FF;
}
void traceMessage(int, int, int, const char*, ...) {}
int traceFilter() { return g_filter; }
void setTraceFilter(int filter) { g_filter = filter; }
void setTraceCallback(TraceCallback* callback) { delete callback; }
}  // namespace medialog
