// Pravik2Client: a sender's control connection to a receiver (TCP, base port
// + 2). Messages are JSON texts each followed by one NUL byte.
//
// Typical use:
//   Pravik2Client c;
//   c.connect("127.0.0.1", 8190, 3000);
//   Pravik2Message rsp;
//   c.login("mavel", "", 3000, &rsp);            // rsp.error, rsp.tokon
//   c.setup(request, 3000, &rsp);                // rsp.vport, rsp.aport
//   while (...) c.poll(0, &msg);                 // "update" ctrl 2, "hangup"
//   c.hangup();
// Not thread-safe; one thread drives a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sender/control_connection.h"
#include "sender/pravik2_client_codec.h"

namespace sender {

class Pravik2Client : public ControlConnection<Pravik2Message> {
 public:
  // A receiver message longer than this without its NUL ends the connection.
  static constexpr size_t kMaxMessage = 65536;

  Pravik2Client() = default;

  // Sends "login" and waits for "login_rsp". Returns false when no answer
  // came (see failure()); otherwise `rsp` holds it and a token with error 0
  // is kept for the messages that follow.
  bool login(const std::string& user, const std::string& pass, int timeoutMs, Pravik2Message* rsp);
  // Sends "setup" (its token filled in) and waits for "setup_rsp"; keeps the
  // session number of an accepted setup.
  bool setup(Pravik2SetupRequest request, int timeoutMs, Pravik2Message* rsp);
  bool sendUpdate(int ctrl, int value);
  bool hangup();

  // poll(): messages that are not JSON are skipped and counted in
  // badMessages().
  const std::string& token() const { return token_; }
  int session() const { return session_; }
  int badMessages() const { return badMessages_; }

  // Sends one text followed by its NUL.
  bool sendText(const std::string& text);

 private:
  // The next text up to its NUL that decodes as a receiver message.
  int cut(std::vector<uint8_t>& in, Pravik2Message* out) override;
  // A text without its NUL can never be longer than kMaxMessage.
  bool inputSound(const std::vector<uint8_t>& in) override;
  bool waitFor(const std::string& type, int timeoutMs, Pravik2Message* out);

  std::string token_;
  int session_ = -1;
  int seq_ = 1;
  int badMessages_ = 0;
};

}  // namespace sender
