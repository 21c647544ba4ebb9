// The media processor agent: turns the call manager's channel requests into
// media-session operations. It owns one media session per channel (at most
// four at a time) together with the session's listener, answers Pellor
// offers through the SdpManager, draws the two receive ports of a Pravik2
// channel itself, and runs the periodic liveness check.
// IO thread only; no locks.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

#include "call/call.h"
#include "call/pravik2_call.h"
#include "media/base_media_session.h"
#include "media/media_desp.h"
#include "media/media_session_listener.h"
#include "media/pravik2_stream_params.h"

namespace cm {

class MPAgent {
 public:
  static constexpr size_t kMaxSessions = 4;

  // Creates the media session of a channel. The default builds an
  // MPPCClientMediaSession; tests install fakes.
  using SessionFactory =
      std::function<std::unique_ptr<BaseMediaSession>(int channelId, BaseMediaSessionListener*)>;

  // The process-wide instance, created on first use and never destroyed.
  static MPAgent* getInstance();

  // A separate agent (tests); the process-wide one is getInstance().
  MPAgent();
  ~MPAgent();
  MPAgent(const MPAgent&) = delete;
  MPAgent& operator=(const MPAgent&) = delete;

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
  size_t sessionCount() const { return m_sesssions.size(); }
  BaseMediaSession* session(unsigned channelId) const;
  BaseMediaSessionListener* listener(unsigned channelId) const;

 private:
  std::unique_ptr<BaseMediaSession> createSession(unsigned channel,
                                                  BaseMediaSessionListener* listener,
                                                  const UeHostInfo* host);
  // Creates the channel's media session with its listener, runs `setup` on
  // it and keeps both on success. 0, or kSetupFailed.
  int installSession(unsigned channel, std::unique_ptr<BaseMediaSessionListener> listener,
                     const UeHostInfo* host, const std::function<int(BaseMediaSession&)>& setup);

  std::map<unsigned, std::unique_ptr<BaseMediaSession>> m_sesssions;
  std::map<unsigned, std::unique_ptr<BaseMediaSessionListener>> listeners;
  SessionFactory factory_;
};

// Builds the library's own media session; defined next to the agent so the
// default factory needs no registration.
std::unique_ptr<BaseMediaSession> makeDefaultMediaSession(int channelId,
                                                          BaseMediaSessionListener* listener);

}  // namespace cm
