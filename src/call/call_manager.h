// The one place where every active call is known, whichever protocol brought
// it in. Gives each call a channel id from the shared counter, has the media
// agent build the channel, answers the call, keeps accepted calls by channel
// id and forwards connect, update and end notifications to the agent.
// IO thread only (checked in debug builds); every request completes
// synchronously; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "call/call.h"
#include "call/pravik2_call.h"
#include "core/thread_checker.h"

namespace cm {

class MediaAgent;

// Channel ids, shared by both protocols: 1, 2, ... 1000000, then 1 again.
// Ids are never given back. The library keeps one counter for the whole
// process (the server hands it to each run's call manager), so ids do not
// repeat from one run to the next.
struct ChannelIdCounter {
  uint32_t min = 1;
  uint32_t max = 1000000;
  uint32_t next = 1;

  uint32_t allocate() {
    if (next > max) next = min;
    uint32_t id = next;
    next = id + 1;
    return id;
  }
};

class CallManager : public ICallUser, public Pravik2CallUser {
 public:
  // A manager on the given agent and counter (both required, neither
  // owned; the server gives its run's agent and the process's counter).
  CallManager(MediaAgent* agent, ChannelIdCounter* counter);
  ~CallManager() override = default;

  // ICallUser (Pellor).
  void onNewCall(std::shared_ptr<Call> call, const MediaDesp* offer,
                 const UeHostInfo* host) override;
  void onConnectCall(std::shared_ptr<Call> call, const MediaDesp* desc) override;
  void onCallEnd(std::shared_ptr<Call> call, const long& reason) override;
  void onCallUpdate(std::shared_ptr<Call> call, const MediaDesp* desc) override;

  // Pravik2CallUser.
  void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams& offer,
                        const UeHostInfo* host) override;
  void onPravik2CallEnd(std::shared_ptr<Pravik2Call> call, long reason) override;
  void onPravik2CallUpdate(std::shared_ptr<Pravik2Call> call, int ctrl, int value) override;

  // Hangs up whatever call owns the channel (reason 2).
  void hangupCall(unsigned channelId);

  // Hangs up every stored call of both protocols (each gets its hangup
  // message and its channel is destroyed, which gives the application its
  // onStop). Run on the IO thread before its loop ends.
  void endAllCalls();

  size_t pellorCallCount() const { return pellorCalls_.size(); }
  size_t pravik2CallCount() const { return pravik2Calls_.size(); }
  MediaAgent* agent() const { return agent_; }
  // The thread the manager runs on (bound at its first entry).
  ThreadChecker& threadChecker() { return thread_; }

 private:
  void handleSetupResult(int result, const MediaDesp& answer, const std::shared_ptr<Call>& call);

  std::map<uint32_t, std::shared_ptr<Call>> pellorCalls_;
  std::map<int32_t, std::shared_ptr<Pravik2Call>> pravik2Calls_;
  MediaAgent* agent_;
  ChannelIdCounter* counter_;
  ThreadChecker thread_;
};

}  // namespace cm
