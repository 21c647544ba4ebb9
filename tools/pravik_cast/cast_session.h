// CastSession: one run of pravik_cast, discovery or a Pravik2 cast.
//
// A cast logs in, sets the call up, then sends media paced in real time on
// one thread: pictures every 1/fps s, AAC frames every 512/48000 s, waiting
// on the control connection in between so that the receiver's "update"
// (ctrl 2: key frame) and "hangup" are served at once.
#pragma once

#include <atomic>
#include <cstdio>

#include "sender/cast_options.h"

namespace cast {

// Process exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // login/setup refused, nothing discovered
constexpr int kExitFailure = 2;  // bad options, connection or codec failures

int runDiscover(const sender::CastOptions& options, FILE* out);
// Runs until the duration has passed, `stop` becomes true, the receiver hangs
// up or the connection fails.
int runCast(const sender::CastOptions& options, const std::atomic<bool>& stop, FILE* out);

}  // namespace cast
