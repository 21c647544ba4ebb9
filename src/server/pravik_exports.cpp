// Placeholder exports until the server lands.
#include "pravik/pravik.h"

#include "core/cm_context.h"
#include "trace/trace.h"

extern "C" {
PRAVIK_EXPORT int SetTraceFilter(int filter) {
  medialog::setTraceFilter(filter);
  return 0;
}
PRAVIK_EXPORT int SetTraceCallback(TraceFunction) { return 0; }
PRAVIK_EXPORT int InitPravik(PravikConfig*) { return 0; }
PRAVIK_EXPORT int UninitPravik(void) { return 0; }
PRAVIK_EXPORT int PravikSetOption(const char* name, const char* value) {
  return cm::CmContext::instance().setOption(name, value);
}
}
