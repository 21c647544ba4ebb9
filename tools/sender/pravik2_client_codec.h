// The sender's side of the Pravik2 message vocabulary: the JSON texts a
// sender writes (login, setup, update, hangup) and the receiver's messages
// it reads (login_rsp, setup_rsp, update, hangup, hangup_rsp, notify).
// On the wire each text is followed by one NUL byte (see Pravik2Client).
// Outgoing texts come from the protocol's message codec (src/pravik2); the
// receiver's messages are read here with strict type checks, so that a
// malformed answer is flagged instead of read as zeros.
#pragma once

#include <string>

namespace sender {

struct Pravik2SetupRequest {
  std::string tokon;
  std::string name = "pravik_cast";
  std::string pin;
  int seq = 0;
  int vport = 0;
  int aport = 0;
  int deviceType = 0;
  int vtranType = 0;  // 0 RTP over UDP, 1 framed over TCP
  int atranType = 0;
  int playerMode = 0;
};

// One message from the receiver. `complete` is false when a key its type
// needs was missing or of the wrong JSON type; the fields read stay set.
struct Pravik2Message {
  std::string msg;
  std::string tokon;
  std::string ip;
  int seq = 0;
  int error = 0;
  int session = 0;
  int vport = 0;
  int aport = 0;
  int ctrl = 0;
  int value = 0;
  int status = 0;
  bool complete = false;
};

// Compact JSON text ending in "\n" (the NUL is added by the framing).
std::string encodeLogin(const std::string& user, const std::string& pass, int seq);
std::string encodeSetup(const Pravik2SetupRequest& setup);
std::string encodeUpdate(const std::string& tokon, int seq, int session, int ctrl, int value);
std::string encodeHangup(const std::string& tokon, int seq, int session);

// Parses one received text. Returns false (with `failure` set) when the text
// is not a JSON object with a string "msg"; otherwise fills `out`.
bool decodeReceiverMessage(const std::string& text, Pravik2Message* out, std::string* failure);

// Meaning of a result code in "login_rsp" / "setup_rsp" / "hangup_rsp".
const char* pravik2ErrorText(int code);

}  // namespace sender
