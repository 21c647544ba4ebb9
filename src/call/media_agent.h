// The media processor agent: turns the call manager's channel requests into
// media-session operations. It owns one media session per channel (at most
// four at a time) together with the session's listener, answers Pellor
// offers through the run's MediaNegotiator, draws the two receive
// ports of a Pravik2 channel itself, and runs the periodic liveness check.
// What the channels need (the IO machinery, the tick source, the callbacks,
// the negotiator, the call manager that ends them) is handed to the
// agent by the server, one agent per server run. IO thread only (checked in
// debug builds), except channelStats() and channelInfo(), which any thread
// may call: the channel index has a lock of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

#include "call/call.h"
#include "call/channel_index.h"
#include "call/channel_info.h"
#include "call/channel_listener.h"
#include "call/media_desp.h"
#include "call/pravik2_call.h"
#include "call/pravik2_stream_params.h"
#include "core/thread_checker.h"
#include "media/base_media_session.h"
#include "media/media_session_env.h"
#include "media/media_session_listener.h"

namespace cm {

class CallManager;
class NegotiatorHolder;
class MediaNegotiator;

// What the agent hands to the channels it builds.
struct AgentEnv {
  MediaSessionEnv media;
  CallManager* callManager = nullptr;  // ends a channel whose media failed
  // Holds the MediaNegotiator that answers offers and draws ports; without one
  // (or without its manager) every set-up fails.
  NegotiatorHolder* negotiatorHolder = nullptr;
};

class MediaAgent {
 public:
  static constexpr size_t kMaxSessions = 4;

  // Creates the media session of a channel. The default builds an
  // MediaSession on the agent's environment; tests install fakes.
  using SessionFactory =
      std::function<std::unique_ptr<BaseMediaSession>(int channelId, MediaSessionListener*)>;

  // An agent that enters its channels in `index` (not owned; null: an
  // index of its own).
  explicit MediaAgent(ChannelIndex* index = nullptr);
  ~MediaAgent();
  MediaAgent(const MediaAgent&) = delete;
  MediaAgent& operator=(const MediaAgent&) = delete;

  // Pellor channel set-up: 0, -14 (offer not answerable or media set-up
  // failed) or -15 (four sessions exist).
  int setupChannel(std::shared_ptr<Call> call, const MediaDesp* offer, MediaDesp* answer,
                   const UeHostInfo* host);
  // Pravik2 channel set-up: 0, -14 or -15. Fills answer->videoPort and
  // answer->audioPort; the ports are drawn before any check.
  int setupPravik2Channel(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams* offer,
                          Pravik2StreamParams* answer, const UeHostInfo* host);
  int openChannel(std::shared_ptr<Call> call, const MediaDesp* desc);
  int modifyChannel(std::shared_ptr<Call> call, const MediaDesp* desc);
  int updatePravik2Channel(std::shared_ptr<Pravik2Call> call, int ctrl, int value);
  // Closes and deletes the channel's session, then its listener. Returns 0.
  int destroyChannel(unsigned channelId);
  // Ends the call of every session that no longer reports itself alive.
  void checkSessions();
  void dumpMediaDesp(const MediaDesp& d);

  void setSessionFactory(SessionFactory factory);
  // Replaces what later channels are given (the server, at start and stop).
  void setEnvironment(const AgentEnv& env) { env_ = env; }
  const AgentEnv& environment() const { return env_; }
  // The thread the agent runs on (bound at its first entry).
  ThreadChecker& threadChecker() { return thread_; }
  size_t sessionCount() const { return sessions_.size(); }
  BaseMediaSession* session(unsigned channelId) const;
  MediaSessionListener* listener(unsigned channelId) const;
  // The figures of a channel from its set-up until its onStop has returned;
  // null for any other id. Any thread.
  std::shared_ptr<const ChannelStats> channelStats(unsigned channelId) const;
  // Who sends on a channel, over the same span as its figures. Any thread.
  std::shared_ptr<const ChannelInfo> channelInfo(unsigned channelId) const;

 private:
  std::unique_ptr<BaseMediaSession> createSession(unsigned channel, MediaSessionListener* listener,
                                                  const UeHostInfo* host);
  // Creates the channel's media session with its listener, runs `setup` on
  // it and keeps both on success. 0, or kSetupFailed.
  int installSession(unsigned channel, std::unique_ptr<MediaSessionListener> listener,
                     const UeHostInfo* host, std::shared_ptr<const ChannelInfo> info,
                     const std::function<int(BaseMediaSession&)>& setup);
  ChannelListenerEnv listenerEnv() const;

  std::map<unsigned, std::unique_ptr<BaseMediaSession>> sessions_;
  std::map<unsigned, std::unique_ptr<MediaSessionListener>> listeners_;
  MediaNegotiator* negotiator() const;

  ChannelIndex ownIndex_;
  ChannelIndex* index_;
  SessionFactory factory_;
  AgentEnv env_;
  ThreadChecker thread_;
};

// Builds the library's own media session; defined next to the agent so the
// default factory needs no registration.
std::unique_ptr<BaseMediaSession> makeDefaultMediaSession(int channelId,
                                                          MediaSessionListener* listener,
                                                          const MediaSessionEnv& env);

}  // namespace cm
