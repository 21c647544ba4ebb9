#include "server_test_util.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/io_test_util.h"
#include "server/server.h"
#include "server/server_lifecycle.h"

namespace server_test {

namespace {
std::atomic<int> g_lastStopped{-1};

int recordStart(int, const char*) { return 0; }
int recordMedia(int, const uint8_t*, int length, int64_t) { return length; }
void recordStop(int sessionId) { g_lastStopped = sessionId; }
}  // namespace

PravikConfig makeConfig(int32_t listenPort, const char* name) {
  PravikConfig config;
  // Fields not set below stay null or zero.
  std::memset(&config, 0, sizeof(config));
  config.listenPort = listenPort;
  std::snprintf(config.receiverName, sizeof(config.receiverName), "%s", name);
  config.onStart = recordStart;
  config.onAudio = recordMedia;
  config.onVideo = recordMedia;
  config.onStop = recordStop;
  return config;
}

int lastStoppedSession() { return g_lastStopped.load(); }

std::pair<uint16_t, uint16_t> listeningPorts() {
  cm::Server* app = cm::runningServer();
  if (app == nullptr) return {0, 0};
  std::pair<uint16_t, uint16_t> ports{0, 0};
  // Posted after the start event, so it runs once both listeners are open.
  core_test::runOnIo(*app->ioThread(), [&] {
    ports.first = app->pellorAcceptor() ? app->pellorAcceptor()->boundPort() : 0;
    ports.second = app->pravik2Acceptor() ? app->pravik2Acceptor()->boundPort() : 0;
  });
  return ports;
}

}  // namespace server_test
