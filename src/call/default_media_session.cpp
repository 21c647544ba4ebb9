/*
 * Supplies the default factory's media session, so the agent's own code needs no knowledge of the
 * concrete session class.
 */
#include "call/mp_agent.h"
#include "media/mp_pcclient_media_session.h"

namespace cm {

std::unique_ptr<BaseMediaSession> makeDefaultMediaSession(int channelId,
                                                          BaseMediaSessionListener* listener,
                                                          const MediaSessionEnv& env) {
  return std::make_unique<MPPCClientMediaSession>(channelId, listener, env);
}

}  // namespace cm
