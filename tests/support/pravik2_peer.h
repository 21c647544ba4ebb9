// A well-behaved Pravik2 sender's first steps against the receiver under
// test, built from the sender library: connect (retrying while the listener
// is not open yet), log in as the default user, ask for a channel.
#pragma once

#include <cstdint>
#include <string>

#include "sender/pravik2_client.h"

namespace testing_support {

// Connects to 127.0.0.1:port within `timeoutMs`.
bool connectPravik2(sender::Pravik2Client* client, uint16_t port, int timeoutMs);

// Connects and logs in as the default user; true when the login is accepted.
bool connectAndLogin(sender::Pravik2Client* client, uint16_t port, int timeoutMs);

// A setup request with both media on `transport` (0 RTP over UDP, 1 framed
// over TCP) and the sender's own receive ports 40000 and 40002.
sender::Pravik2SetupRequest setupRequest(const std::string& name, int transport,
                                         int playerMode = 0);

}  // namespace testing_support
