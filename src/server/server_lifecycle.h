// Creating and freeing the server inside the process-wide CmContext, on the
// application's thread (InitPravik / UninitPravik).
#pragma once

#include <cstdint>

namespace cm {

// Builds the server records, creates the CMServerApp in CmContext::_app and
// starts it. Returns -1 (and changes nothing) when a server already exists;
// 0 when it started with both control listeners open; 1 when its start
// failed (an IO thread that did not start, a control port that cannot be
// opened): the failure is traced, and the server is stopped and freed again
// before the call returns.
int initServer(int32_t listenPort, const char* receiverName);

// Stops and frees the server and clears the context's server pointers. A
// no-op when no server exists.
void finiServer();

}  // namespace cm
