/*
 * Builds the MediaSession behind MediaAgent's default factory. The caller owns it and must keep
 * the listener alive longer.
 */
#include "call/media_agent.h"
#include "media/media_session.h"

namespace cm {

std::unique_ptr<BaseMediaSession> makeDefaultMediaSession(int channelId,
                                                          MediaSessionListener* listener,
                                                          const MediaSessionEnv& env) {
  return std::make_unique<MediaSession>(channelId, listener, env);
}

}  // namespace cm
