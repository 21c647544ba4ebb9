// Creating and freeing the one running server, on the application's thread
// (InitPravik / UninitPravik).
#pragma once

#include <cstdint>

#include "pravik/pravik.h"

namespace cm {

class ChannelIndex;
class Server;

// Switches that tests set before InitPravik; read at each start.
struct ServerTestOptions {
  // The two control listeners and the name service bind ephemeral ports
  // (port 0) instead of the base port, base + 2 and "name_service_port"; the
  // base port is still checked.
  bool listenOnEphemeralPorts = false;
};
ServerTestOptions& serverTestOptions();

// Builds the server records from the library context, creates the server
// on the application's callback table (`callbacks`, not owned) and starts
// it. Returns -1 (and changes nothing) when a server already
// exists; 0 when it started with both control listeners open; 1 when its
// start failed (an IO thread that did not start, a control port that cannot
// be opened): the failure is traced, and the server is stopped and freed
// again before the call returns.
int initServer(int32_t listenPort, const char* receiverName, const PravikConfig* callbacks);

// Stops and frees the server. A no-op when no server exists.
void finiServer();

// The server initServer created, until finiServer; null otherwise.
Server* runningServer();

// Every run's channels, by id, for the whole process; any thread.
const ChannelIndex& processChannels();

}  // namespace cm
