// ControlClient: what a cast session needs from a control protocol. The
// session connects, sets the call up, learns the media ports, then serves the
// receiver's requests between pictures and hangs up at the end; the protocol
// (Pravik2 on base port + 2, Pellor on the base port) stays behind this
// interface, each with its own implementation and makeControlClient() entry.
#pragma once

#include <memory>
#include <string>

#include "sender/cast_options.h"

namespace cast {

enum class SetupResult {
  kOk,
  kRefused,  // the receiver answered with a refusal
  kFailed,   // no connection, no answer or a malformed one
};

// The call as the receiver set it up.
struct CallChannels {
  int session = 0;
  int videoPort = 0;
  int audioPort = 0;
  int cursorPort = 0;  // 0: the protocol has no cursor channel
};

// One message from the receiver, as far as the session acts on it.
struct ControlEvent {
  enum class Kind {
    kOther,            // logged with --verbose, otherwise ignored
    kKeyFrameRequest,  // the next picture is to be an IDR
    kHangup,           // the receiver ended the call
  };
  Kind kind = Kind::kOther;
  int session = 0;
  std::string description;  // the --verbose line, without "receiver: "
};

class ControlClient {
 public:
  virtual ~ControlClient() = default;

  // Connects to the receiver at o.host, logs in and sets the call up with
  // the options' name, pin, device type, player mode and transports. Unless
  // kOk, `message` is the line that tells the user why.
  virtual SetupResult open(const sender::CastOptions& o, int timeoutMs, CallChannels* channels,
                           std::string* message) = 0;
  // Waits up to waitMs for the next receiver message; false when none came
  // or the connection ended (isConnected() tells which). Also sends what the
  // protocol sends by itself while the call runs (Pellor: heartbeats).
  virtual bool poll(int waitMs, ControlEvent* event) = 0;
  virtual bool isConnected() const = 0;
  virtual std::string failure() const = 0;
  // Ends the call from the sender's side.
  virtual void hangup() = 0;
};

// The client of o.protocol; null when casting over it is not supported.
std::unique_ptr<ControlClient> makeControlClient(const sender::CastOptions& o);
// The Pellor client (pellor_control.cpp).
std::unique_ptr<ControlClient> makePellorControl();

}  // namespace cast
