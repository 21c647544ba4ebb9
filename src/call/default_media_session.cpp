#include "call/mp_agent.h"
#include "trace/trace.h"

namespace cm {

std::unique_ptr<BaseMediaSession> makeDefaultMediaSession(int channelId,
                                                          BaseMediaSessionListener* listener) {
  (void)listener;
  CM_TRACE(medialog::kTraceError, "no media session available for channel %d", channelId);
  return nullptr;
}

}  // namespace cm
