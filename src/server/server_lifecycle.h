// Creating and freeing the server inside the process-wide CmContext, on the
// application's thread (InitPravik / UninitPravik).
#pragma once

#include <cstdint>

namespace cm {

// Builds the server records, creates the CMServerApp in CmContext::_app and
// starts it. A failed start is traced and leaves the server in the context so
// that finiServer can still stop and free it. Returns -1 (and changes
// nothing) when a server already exists; otherwise 0 when it started, 1 when
// its start failed.
int initServer(int32_t listenPort, const char* receiverName);

// Stops and frees the server and clears the context's server pointers. A
// no-op when no server exists.
void finiServer();

}  // namespace cm
