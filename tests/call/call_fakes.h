// Recording fakes of the call interfaces and of the media session, shared by
// the call-layer tests. Every fake appends what it was asked to one event
// log, so tests can check the order across objects.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/call.h"
#include "call/media_agent.h"
#include "call/media_desp.h"
#include "call/pravik2_call.h"
#include "media/base_media_session.h"

namespace call_test {

using EventLog = std::vector<std::string>;

// A Pravik2 setup's offer: "vport", "vtran_type", "aport", "atran_type",
// "player_mode".
inline cm::Pravik2StreamParams pravik2Offer(int vport, int vtran, int aport, int atran, int mode) {
  return cm::Pravik2StreamParams{vport, 0, vtran, aport, 0, atran, mode};
}

// The requests are logged and answered with 0, and nothing is reported back: a test that needs the
// end of a call must notify the manager itself. The log is borrowed and must outlive the call.
class FakeCall : public cm::Call {
 public:
  FakeCall(EventLog* log, uint32_t uid, uint32_t seq) : log_(log) {
    id_.uid = uid;
    id_.callSeq = seq;
  }
  ~FakeCall() override { delete host_; }

  cm::CallID callId() const override { return id_; }
  unsigned channelId() const override { return channel_; }
  void setChannelId(unsigned id) override { channel_ = id; }
  // Takes ownership: the next call or the destructor deletes the pointer, so it must come from
  // new, have no other owner and differ from the one already held.
  void setHostInfo(cm::UeHostInfo* host) override {
    delete host_;
    host_ = host;
  }
  int accept(const cm::MediaDesp& answer) override {
    answer_ = answer;
    log_->push_back("accept");
    return 0;
  }
  int reject(int code) override {
    log_->push_back("reject " + std::to_string(code));
    return 0;
  }
  int hangup() override {
    log_->push_back("hangup");
    return 0;
  }
  int requestIFrame() override {
    log_->push_back("iframe");
    return 0;
  }

  const cm::UeHostInfo* host() const { return host_; }
  const cm::MediaDesp& answer() const { return answer_; }

 private:
  EventLog* log_;
  cm::CallID id_;
  unsigned channel_ = 0;
  cm::UeHostInfo* host_ = nullptr;
  cm::MediaDesp answer_{};
};

class FakePravik2Call : public cm::Pravik2Call {
 public:
  explicit FakePravik2Call(EventLog* log, int session = 7) : log_(log) { setSessionId(session); }

  int getLegState() const override { return 10; }
  void setLegState(int) override {}
  int sendSetupRspError(int code) override {
    log_->push_back("setup_rsp error " + std::to_string(code));
    return 0;
  }
  // The video port is logged first: videoPort 25002 and audioPort 25004 give "setup_rsp ok
  // 25002/25004".
  int sendSetupRspOk(const cm::Pravik2StreamParams& answer) override {
    answer_ = answer;
    log_->push_back("setup_rsp ok " + std::to_string(answer.videoPort) + "/" +
                    std::to_string(answer.audioPort));
    return 0;
  }
  int sendHangup() override {
    log_->push_back("hangup");
    return 0;
  }
  int sendNotify(int status) override {
    log_->push_back("notify " + std::to_string(status));
    return 0;
  }
  // The event is logged before the hook runs, so whatever the hook triggers comes after it in the
  // log. An empty hook is skipped, because calling an empty std::function throws.
  int sendUpdate(int ctrl, int value) override {
    log_->push_back("update " + std::to_string(ctrl) + " " + std::to_string(value));
    if (onUpdate) onUpdate();
    return 0;
  }

  const cm::Pravik2StreamParams& answer() const { return answer_; }
  // Runs after an update was logged (a failed send closing the session, say).
  std::function<void()> onUpdate;

 private:
  EventLog* log_;
  cm::Pravik2StreamParams answer_;
};

// What the fake media sessions of one test do and saw.
struct SessionScript {
  EventLog* log = nullptr;
  int setupResult = 0;
  bool alive = true;
  // The last set-up seen.
  cm::ChannelSetup setup;
  int created = 0;
  int destroyed = 0;
};

class FakeMediaSession : public cm::BaseMediaSession {
 public:
  FakeMediaSession(int id, SessionScript* script) : id_(id), script_(script) { ++script_->created; }
  // Logged apart from closeSession, so that a test can tell a session that was closed from one
  // that was also destroyed.
  ~FakeMediaSession() override {
    ++script_->destroyed;
    say("delete");
  }

  bool isAlive() override { return script_->alive; }
  int setup(const cm::ChannelSetup& setup) override {
    script_->setup = setup;
    say("setup");
    return script_->setupResult;
  }
  int open() override {
    say("open");
    return 0;
  }
  int closeSession() override {
    say("close");
    return 0;
  }
  void control(int command, int value) override {
    say("control " + std::to_string(command) + " " + std::to_string(value));
  }
  void enableJitterBuffer(bool flag) override { say(std::string("jitter ") + (flag ? "1" : "0")); }

 private:
  void say(const std::string& what) {
    script_->log->push_back("session " + std::to_string(id_) + " " + what);
  }
  int id_;
  SessionScript* script_;
};

inline cm::MediaAgent::SessionFactory fakeFactory(SessionScript* script) {
  return [script](int id, cm::MediaSessionListener*) {
    return std::unique_ptr<cm::BaseMediaSession>(new FakeMediaSession(id, script));
  };
}

// An audio-and-video offer from a sender at `videoAddr`.
inline cm::MediaDesp avOffer(uint32_t videoAddr = 0xC0A80064) {
  cm::MediaDesp d;
  std::memset(&d, 0, sizeof(d));
  d.type = cm::AVN_MEDIA_TYPE_AUDIOVIDEO;
  d.audioDesp.codecType = 5;
  d.videoDesp.codecType = 12;
  d.videoDesp.streamDir = 1;
  d.videoDesp.ipinfo.addr = videoAddr;
  return d;
}

// After the memset, copying at most size - 1 characters leaves the last byte 0: a name that is too
// long is cut but stays terminated.
inline cm::UeHostInfo hostInfo(const char* name, const char* ip) {
  cm::UeHostInfo h;
  std::memset(&h, 0, sizeof(h));
  std::strncpy(h.hostName, name, sizeof(h.hostName) - 1);
  std::strncpy(h.ipAddr, ip, sizeof(h.ipAddr) - 1);
  h.deviceType = 3;
  return h;
}

}  // namespace call_test
