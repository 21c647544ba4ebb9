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

#include "sender/pravik2_client_codec.h"

namespace sender {

class Pravik2Client {
 public:
  // A receiver message longer than this without its NUL ends the connection.
  static constexpr size_t kMaxMessage = 65536;
  // Receiver messages kept for poll() while login()/setup() wait; more are
  // dropped.
  static constexpr size_t kMaxPending = 64;

  Pravik2Client() = default;
  ~Pravik2Client();
  Pravik2Client(const Pravik2Client&) = delete;
  Pravik2Client& operator=(const Pravik2Client&) = delete;

  bool connect(const std::string& host, uint16_t port, int timeoutMs);
  void close();
  bool isConnected() const { return fd_ >= 0; }

  // Sends "login" and waits for "login_rsp". Returns false when no answer
  // came (see failure()); otherwise `rsp` holds it and a token with error 0
  // is kept for the messages that follow.
  bool login(const std::string& user, const std::string& pass, int timeoutMs, Pravik2Message* rsp);
  // Sends "setup" (its token filled in) and waits for "setup_rsp"; keeps the
  // session number of an accepted setup.
  bool setup(Pravik2SetupRequest request, int timeoutMs, Pravik2Message* rsp);
  bool sendUpdate(int ctrl, int value);
  bool hangup();

  // Waits up to timeoutMs for the next receiver message. Returns false on a
  // timeout or when the connection ended (isConnected() then says which).
  // Messages that are not JSON are skipped and counted in badMessages().
  bool poll(int timeoutMs, Pravik2Message* out);

  const std::string& token() const { return token_; }
  int session() const { return session_; }
  const std::string& failure() const { return failure_; }
  int badMessages() const { return badMessages_; }

  // Sends one text followed by its NUL.
  bool sendText(const std::string& text);

 private:
  bool waitFor(const std::string& type, int timeoutMs, Pravik2Message* out);
  bool takeMessage(Pravik2Message* out);
  // Reads what arrives within waitMs: 1 bytes read, 0 nothing, -1 closed.
  int readSome(int waitMs);

  int fd_ = -1;
  std::vector<uint8_t> in_;
  std::vector<Pravik2Message> pending_;  // messages read while waiting for another
  std::string token_;
  int session_ = -1;
  int seq_ = 1;
  int badMessages_ = 0;
  std::string failure_;
};

}  // namespace sender
