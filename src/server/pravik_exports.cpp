// The five exported functions of libpravik. They are called on the
// application's thread and not synchronised against each other.
#include "core/callback_registry.h"
#include "core/cm_context.h"
#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "server/server_lifecycle.h"
#include "trace/trace.h"

extern "C" {

PRAVIK_EXPORT int SetTraceFilter(int filter) {
  medialog::setTraceFilter(filter);
  return 0;
}

PRAVIK_EXPORT int SetTraceCallback(TraceFunction fn) {
  // Without a trace facility the adapter is dropped: no effect.
  medialog::setTraceCallback(new medialog::trackcallback(fn));
  return 0;
}

PRAVIK_EXPORT int InitPravik(PravikConfig* config) {
  cm::CallbackRegistry& registry = cm::CallbackRegistry::instance();
  if (config == nullptr) {
    CM_TRACE(medialog::kTraceError, "InitPravik: no configuration.");
    return -1;
  }
  cm::CmContext::instance().jitterBufferMs = PRAVIK_DEFAULT_JITTER_BUFFER_MS;
  // -1 also when the server could not start (a control port is taken):
  // nothing of it is left running then.
  if (cm::initServer(config->listenPort, config->receiverName) != 0) return -1;
  // Recorded last: a channel cannot start before the table is in place.
  registry.record(config);
  return 0;
}

PRAVIK_EXPORT int UninitPravik(void) {
  cm::CallbackRegistry& registry = cm::CallbackRegistry::instance();
  cm::CmContext::instance();
  CM_TRACE(medialog::kTraceDebugInfo, "CmContext::fini");
  cm::finiServer();
  // The IO thread is gone: no callback can be running or follow.
  registry.clear();
  return 0;
}

PRAVIK_EXPORT int PravikSetOption(const char* name, const char* value) {
  // Values (the auth code among them) never reach the trace.
  return cm::CmContext::instance().settings.setOption(name, value);
}
}
