// Helpers for the server tests: a config whose callbacks record into
// globals, reading the listeners' ports on the IO thread.
#pragma once

#include <cstdint>
#include <utility>

#include "pravik/pravik.h"

namespace server_test {

// A config with the given base port and name, and recording callbacks.
PravikConfig makeConfig(int32_t listenPort, const char* name = "test-receiver");

// Session id of the last onStop that reached the recording callbacks.
int lastStoppedSession();

// The ports the running server's two listeners are bound to (0 when not
// listening), read on its IO thread after the start event has run.
std::pair<uint16_t, uint16_t> listeningPorts();

}  // namespace server_test
