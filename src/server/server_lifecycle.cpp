#include "server/server_lifecycle.h"

#include <cstdio>

#include "call/media_config.h"
#include "server/library_state.h"
#include "server/server.h"
#include "server/server_records.h"
#include "trace/trace.h"

namespace cm {

namespace {

Server* g_server = nullptr;  // application thread only

// What outlives every run: ids that must not repeat within the process, and
// the channel index queried from any thread. Never freed.
struct ProcessState {
  ChannelIdCounter channelIds;
  uint32_t pellorUids = 1;
  int32_t pravik2SessionIds = 0;
  ChannelIndex channels;
};

ProcessState& processState() {
  static ProcessState* state = new ProcessState();
  return *state;
}

}  // namespace

const ChannelIndex& processChannels() { return processState().channels; }

ServerTestOptions& serverTestOptions() {
  static ServerTestOptions options;
  return options;
}

Server* runningServer() { return g_server; }

int initServer(int32_t listenPort, const char* receiverName, const PravikConfig* callbacks) {
  LibraryState& context = LibraryState::instance();
  if (g_server != nullptr) {
    CM_TRACE(medialog::kTraceError, "InitPravik: the server is already running.");
    return -1;
  }
  char version[256];
  std::snprintf(version, sizeof(version), "%s_%d.%d.%d %s", kProductName, kVersionMajor,
                kVersionMinor, kVersionPatch, kBuildDate);
  CM_TRACE(medialog::kTraceDebugInfo, "%s starting.... mask:%d BMSN:%d SDKID:%s", version, 0, 4,
           "QORIX");

  const Settings settings = context.settings.snapshot();
  const ServerAddressInfo address = makeServerAddressInfo(listenPort, receiverName);
  const MediaConfig media = makeDefaultMediaConfig(settings.mediaPortMin, settings.mediaPortMax);
  ServerEnv env;
  env.settings = &context.settings;
  env.ticks = context.tickSource;
  env.jitterBufferMs = context.jitterBufferMs;
  env.listenOnEphemeralPorts = serverTestOptions().listenOnEphemeralPorts;
  env.callbacks = callbacks;
  env.cursorCallbacks = &context.cursorCallbacks;
  ProcessState& process = processState();
  env.channelIds = &process.channelIds;
  env.pellorUids = &process.pellorUids;
  env.pravik2SessionIds = &process.pravik2SessionIds;
  env.channels = &process.channels;

  auto* app = new Server(address, media, env);
  g_server = app;
  if (app->init()) {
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
  Server* app = g_server;
  if (app == nullptr) return;
  app->stop();
  delete app;
  g_server = nullptr;
}

}  // namespace cm
