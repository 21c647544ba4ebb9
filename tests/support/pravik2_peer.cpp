/*
 * Wraps the sender client's connect and login so that a test can start while the receiver is still
 * opening its listener, and fills in a setup request.
 */
#include "support/pravik2_peer.h"

#include <chrono>
#include <thread>

#include "pravik/pravik_defaults.h"
#include "support/waiting.h"

namespace testing_support {

bool connectPravik2(sender::Pravik2Client* client, uint16_t port, int timeoutMs) {
  const auto deadline = deadlineIn(timeoutMs);
  while (!client->connect("127.0.0.1", port, 500)) {
    // Checked only after a failed attempt, so at least one connect is made whatever the timeout.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool connectAndLogin(sender::Pravik2Client* client, uint16_t port, int timeoutMs) {
  if (!connectPravik2(client, port, timeoutMs)) return false;
  sender::Pravik2Message rsp;
  // Login gets the full timeoutMs again, not what connecting left over.
  return client->login(PRAVIK_DEFAULT_LOGIN_USER, "", timeoutMs, &rsp) && rsp.error == 0;
}

sender::Pravik2SetupRequest setupRequest(const std::string& name, int transport, int playerMode) {
  sender::Pravik2SetupRequest req;
  req.name = name;
  req.vport = 40000;
  req.aport = 40002;
  req.vtranType = transport;
  req.atranType = transport;
  req.playerMode = playerMode;
  return req;
}

}  // namespace testing_support
