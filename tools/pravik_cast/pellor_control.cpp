// The Pellor control protocol behind ControlClient, on the receiver's base
// port: LoginRqst, SetupCallRqst with an audio-and-video offer, then
// ConnectCallRqst once the answer has come. While the call runs a
// HeartbeatRqst goes out every 2 s (the receiver ends a call whose
// heartbeats stop for 6 s). The receiver's IFrameRqst asks for a key frame,
// its HangupCallRqst ends the call. Video and audio both go to the answer's
// video port; the answer's audio port takes the cursor messages.
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "control_client.h"
#include "sender/pellor_client.h"

namespace cast {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kHeartbeatInterval{2000};
// How long the end of a cast waits for the LogoutResp at most.
constexpr int kLogoutWaitMs = 1000;

// What the offer says about the media this sender sends (the numbering the
// receiver answers with: codec 12 is H.264 on payload type 96).
constexpr int32_t kVideoCodecH264 = 12;
constexpr int32_t kAudioCodec = 5;
constexpr int32_t kVideoPayloadType = 96;
constexpr int32_t kAudioPayloadType = 37;

void copyText(char* dst, size_t size, const std::string& text) {
  std::snprintf(dst, size, "%s", text.c_str());
}

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                a & 0xFF);
  return text;
}

std::string callText(const cm::CallID& id) {
  return "[" + std::to_string(id.uid) + ":" + std::to_string(id.callSeq) + "]";
}

class PellorControl : public ControlClient {
 public:
  ~PellorControl() override {
    // The receiver ended the call: leave politely.
    if (client_.isConnected() && client_.loggedIn())
      client_.sendBytes(cm::PellorPdu::buildLogoutRqst());
  }

  SetupResult open(const sender::CastOptions& o, int timeoutMs, CallChannels* channels,
                   std::string* message) override {
    o_ = &o;
    if (!client_.connect(o.host, o.port, timeoutMs)) {
      *message = client_.failure();
      if (message->find("connection refused") != std::string::npos) {
        *message += " (is a receiver running? its Pellor port is the base port)";
      }
      return SetupResult::kFailed;
    }
    cm::PellorResultBlock login;
    if (!client_.login(o.user, o.auth, timeoutMs, &login)) {
      *message = "login: " + client_.failure();
      return SetupResult::kFailed;
    }
    if (login.result != 0) {
      *message = refusal("login", login.result);
      return SetupResult::kRefused;
    }
    const cm::PellorSetupBody body = offer(o);
    cm::PellorSetupCallResp rsp;
    if (!client_.setupCall(body, timeoutMs, &rsp)) {
      *message = "setup: " + client_.failure();
      return SetupResult::kFailed;
    }
    if (rsp.result != 0) {
      *message = refusal("setup", rsp.result);
      return SetupResult::kRefused;
    }
    const int videoPort = rsp.desc.videoDesp.ipinfo.port;
    const int cursorPort = rsp.desc.audioDesp.ipinfo.port;
    if (videoPort <= 0 || videoPort > 65535) {
      *message = "setup: the answer has no video port";
      return SetupResult::kFailed;
    }
    if (!client_.sendCallMedia(cm::ConnectCallRqst, body.offer) || !heartbeat()) {
      *message = "connect: " + client_.failure();
      return SetupResult::kFailed;
    }
    channels->session = static_cast<int>(client_.uid());
    channels->videoPort = videoPort;
    channels->audioPort = videoPort;  // audio shares the video port
    channels->cursorPort = cursorPort > 0 && cursorPort <= 65535 ? cursorPort : 0;
    return SetupResult::kOk;
  }

  bool poll(int waitMs, ControlEvent* event) override {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    for (;;) {
      if (heartbeatDue() && !heartbeat()) return false;
      Clock::time_point until = end;
      if (!o_->noHeartbeat) until = std::min(until, nextHeartbeat_);
      const int wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
      sender::PellorMessage m;
      if (client_.poll(wait, &m)) {
        describe(m, event);
        return true;
      }
      if (!client_.isConnected() || Clock::now() >= end) return false;
    }
  }

  bool isConnected() const override { return client_.isConnected(); }
  std::string failure() const override { return client_.failure(); }

  void hangup() override {
    if (!o_->endByLogout) client_.sendCallId(cm::HangupCallRqst);
    client_.logout(kLogoutWaitMs);
  }

 private:
  static std::string refusal(const char* step, int result) {
    char line[160];
    std::snprintf(line, sizeof(line), "%s refused: error %d (%s)", step, result,
                  sender::pellorResultText(result));
    return line;
  }

  cm::PellorSetupBody offer(const sender::CastOptions& o) const {
    cm::PellorSetupBody body;
    const uint32_t self = client_.localAddress();
    copyText(body.text1, sizeof(body.text1), o.name);
    cm::MediaDesp& d = body.offer;
    d.type = cm::kMediaDespAudioVideo;
    d.audioDesp.codecType = kAudioCodec;
    d.audioDesp.payloadType = kAudioPayloadType;
    d.audioDesp.sampleRate = 48000;
    d.audioDesp.channels = 2;
    d.audioDesp.bitdepth = 16;
    d.audioDesp.ipinfo.addr = self;
    d.videoDesp.codecType = kVideoCodecH264;
    d.videoDesp.payloadType = kVideoPayloadType;
    d.videoDesp.width = o.width;
    d.videoDesp.height = o.height;
    d.videoDesp.frameRate = o.fps;
    d.videoDesp.bitRate = o.bitrateKbps * 1000;
    // A non-zero stream direction turns the receiver's jitter buffer on, as
    // a buffered player mode does over Pravik2.
    d.videoDesp.streamDir = o.playerMode;
    d.videoDesp.ipinfo.addr = self;
    cm::UeHostInfo& h = body.host;
    copyText(h.hostName, sizeof(h.hostName), o.name);
    copyText(h.ipAddr, sizeof(h.ipAddr), dotted(self));
    h.deviceType = o.deviceType;
    utsname u{};
    if (uname(&u) == 0) copyText(h.osVersion, sizeof(h.osVersion), std::string(u.sysname));
    copyText(h.softVersion, sizeof(h.softVersion), "pravik_cast");
    return body;
  }

  bool heartbeatDue() const { return !o_->noHeartbeat && Clock::now() >= nextHeartbeat_; }

  bool heartbeat() {
    nextHeartbeat_ = Clock::now() + kHeartbeatInterval;
    return client_.sendCallId(cm::HeartbeatRqst);
  }

  void describe(const sender::PellorMessage& m, ControlEvent* event) const {
    event->session = static_cast<int>(client_.uid());
    event->kind = ControlEvent::Kind::kOther;
    cm::CallID id;
    const bool withCall =
        m.bodyLen() >= cm::PellorPdu::kCallIdSize &&
        cm::PellorPdu::decodeCallId(m.body(), m.bodyLen(), &id) == cm::PellorPdu::kOk;
    const bool ours =
        withCall && id.uid == client_.callId().uid && id.callSeq == client_.callId().callSeq;
    char type[16];
    std::snprintf(type, sizeof(type), "0x%x", m.header.msgType);
    switch (m.header.msgType) {
      case cm::IFrameRqst:
        event->description = "IFrameRqst call " + callText(id);
        if (ours) event->kind = ControlEvent::Kind::kKeyFrameRequest;
        break;
      case cm::HangupCallRqst:
        event->description = "HangupCallRqst call " + callText(id);
        if (ours) event->kind = ControlEvent::Kind::kHangup;
        break;
      default:
        event->description =
            std::string("PDU ") + type + " of " + std::to_string(m.bodyLen()) + " body bytes";
        break;
    }
  }

  const sender::CastOptions* o_ = nullptr;
  sender::PellorClient client_;
  Clock::time_point nextHeartbeat_;
};

}  // namespace

std::unique_ptr<ControlClient> makePellorControl() { return std::make_unique<PellorControl>(); }

}  // namespace cast
