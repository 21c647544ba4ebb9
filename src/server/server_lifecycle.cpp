#include "server/server_lifecycle.h"

#include <cstdio>

#include "core/cm_context.h"
#include "media/media_config.h"
#include "server/cm_server_app.h"
#include "server/server_records.h"
#include "trace/trace.h"

namespace cm {

int initServer(int32_t listenPort, const char* receiverName) {
  CmContext& context = CmContext::instance();
  if (context._app != nullptr) {
    CM_TRACE(medialog::kTraceError, "InitPravik: the server is already running.");
    return -1;
  }
  char version[256];
  std::snprintf(version, sizeof(version), "%s_%d.%d.%d %s", kProductName, kVersionMajor,
                kVersionMinor, kVersionPatch, kBuildDate);
  CM_TRACE(medialog::kTraceDebugInfo, "%s starting.... mask:%d BMSN:%d SDKID:%s", version, 0, 4,
           "QORIX");

  const Settings settings = context.settings();
  const ServerAddressInfo address = makeServerAddressInfo(listenPort, receiverName);
  const MediaConfig media = makeDefaultMediaConfig(settings.mediaPortMin, settings.mediaPortMax);

  auto* app = new CMServerApp(address, media);
  context._app = app;
  context.ioThread = app->ioThread();
  context.timers = app;
  context.udpSessionManager = nullptr;
  const bool ok = app->init();
  context.udpSessionManager = app->udpSessionManager();
  if (ok) {
    CM_TRACE(medialog::kTraceDebug, "THREAD_POOL is disable for pellor.");
    return 0;
  }
  CM_TRACE(medialog::kTraceError, "cm exit.CMServerApp init fail.");
  // Nothing of a failed start stays running: the IO thread is stopped, the
  // name service closed and the server freed, so a later start can succeed.
  finiServer();
  return 1;
}

void finiServer() {
  CmContext& context = CmContext::instance();
  CMServerApp* app = context._app;
  if (app == nullptr) return;
  app->stop();
  // Objects still open learn of their close while the server is destroyed
  // and may still reach the context's pointers then; clear them afterwards.
  delete app;
  context._app = nullptr;
  context.ioThread = nullptr;
  context.timers = nullptr;
  context.udpSessionManager = nullptr;
}

}  // namespace cm
