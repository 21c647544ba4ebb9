// The Pravik2 control protocol behind ControlClient: login and setup on the
// receiver's base port + 2; "update" ctrl 2 asks for a key frame.
#include <cstdio>
#include <string>

#include "control_client.h"
#include "sender/pravik2_client.h"

namespace cast {
namespace {

using sender::Transport;

constexpr int kCtrlKeyFrame = 2;

class Pravik2Control : public ControlClient {
 public:
  // Connects, logs in and sets the call up in that order, stopping at the first step that fails.
  // `channels` is written only on success, `message` only on failure.
  SetupResult open(const sender::CastOptions& o, int timeoutMs, CallChannels* channels,
                   std::string* message) override {
    const uint16_t controlPort = static_cast<uint16_t>(o.port + 2);
    if (!client_.connect(o.host, controlPort, timeoutMs)) {
      *message = client_.failure();
      if (message->find("connection refused") != std::string::npos) {
        *message += " (is a receiver running? its Pravik2 port is the base port + 2)";
      }
      return SetupResult::kFailed;
    }
    sender::Pravik2Message rsp;
    if (!client_.login(o.user, o.pass, timeoutMs, &rsp)) {
      *message = "login: " + client_.failure();
      return SetupResult::kFailed;
    }
    // login() returning false became kFailed with the client's reason; an answer that carries a
    // non-zero error becomes kRefused. The setup step below draws the same line.
    if (rsp.error != 0) {
      *message = refusal("login", rsp.error);
      return SetupResult::kRefused;
    }
    sender::Pravik2SetupRequest setup;
    setup.name = o.name;
    setup.pin = o.pin;
    setup.deviceType = o.deviceType;
    setup.playerMode = o.playerMode;
    // 1 asks for TCP, 0 stands for any other transport; video and audio are chosen separately.
    setup.vtranType = o.videoTransport == Transport::kTcp ? 1 : 0;
    setup.atranType = o.audioTransport == Transport::kTcp ? 1 : 0;
    if (!client_.setup(setup, timeoutMs, &rsp)) {
      *message = "setup: " + client_.failure();
      return SetupResult::kFailed;
    }
    if (rsp.error != 0) {
      *message = refusal("setup", rsp.error);
      return SetupResult::kRefused;
    }
    // cursorPort is not written, so it keeps its default 0, which tells the session that there is
    // no cursor channel.
    channels->session = rsp.session;
    channels->videoPort = rsp.vport;
    channels->audioPort = rsp.aport;
    return SetupResult::kOk;
  }

  // On true all fields of `event` have been set, so a caller can reuse one object; on false it is
  // left untouched.
  bool poll(int waitMs, ControlEvent* event) override {
    sender::Pravik2Message m;
    if (!client_.poll(waitMs, &m)) return false;
    // Printed as text: a NUL inside the type ends it, as printf would.
    event->description = std::string(m.msg.c_str()) + " ctrl " + std::to_string(m.ctrl) +
                         " value " + std::to_string(m.value) + " session " +
                         std::to_string(m.session);
    event->session = m.session;
    // The type is compared in full, so "update" followed by a NUL and more bytes prints like an
    // update but counts as kOther, as does an update with another ctrl value.
    if (m.msg == "update" && m.ctrl == kCtrlKeyFrame) {
      event->kind = ControlEvent::Kind::kKeyFrameRequest;
    } else if (m.msg == "hangup") {
      event->kind = ControlEvent::Kind::kHangup;
    } else {
      event->kind = ControlEvent::Kind::kOther;
    }
    return true;
  }

  bool isConnected() const override { return client_.isConnected(); }
  std::string failure() const override { return client_.failure(); }
  void hangup() override { client_.hangup(); }

 private:
  static std::string refusal(const char* step, int error) {
    char line[160];
    // snprintf cuts the line at 159 characters plus the NUL, so a long error text cannot overrun
    // the buffer.
    std::snprintf(line, sizeof(line), "%s refused: error %d (%s)", step, error,
                  sender::pravik2ErrorText(error));
    return line;
  }

  sender::Pravik2Client client_;
};

}  // namespace

// The protocol name must match exactly; any other gives null, which the caller has to check for.
std::unique_ptr<ControlClient> makeControlClient(const sender::CastOptions& o) {
  if (o.protocol == "pravik2") return std::make_unique<Pravik2Control>();
  if (o.protocol == "pellor") return makePellorControl();
  return nullptr;
}

}  // namespace cast
