#include "media/render_filter.h"

#include <climits>

#include "core/callback_registry.h"
#include "media/channel_stats.h"
#include "trace/trace_rate_limit.h"

namespace cm {

RenderFilter::RenderFilter(IStreamOwner* owner, const CallbackRegistry* callbacks)
    : owner_(owner),
      callbacks_(callbacks != nullptr ? callbacks : &noCallbacks()),
      decoder_(createAacDecoder(owner != nullptr ? owner->ticks() : nullptr)) {}

RenderFilter::~RenderFilter() = default;

int RenderFilter::handleData(int mediaType, const uint8_t* data, uint32_t length,
                             int64_t timestamp) {
  if (data == nullptr || length > static_cast<uint32_t>(INT_MAX)) return 0;
  const int id = sessionId();
  ChannelStats* stats = owner_ != nullptr ? owner_->channelStats() : nullptr;
  if (mediaType == kMediaVideo) {
    if (stats != nullptr) stats->videoUnitsDelivered.add();
    callbacks_->onVideo(id, data, static_cast<int>(length), timestamp);
    return 0;
  }
  if (!audioReady() || length == 0) return 0;
  const uint32_t now = owner_ != nullptr ? owner_->nowMs() : platform::tickCountMs();
  if (!pacer_.admit(now)) {
    CM_TRACE_LIMITED(shedTrace_, now, medialog::kTraceWarning,
                     "audio arrives faster than it plays, unit shed undecoded session:%d "
                     "shed:%llu",
                     id, static_cast<unsigned long long>(pacer_.shed()));
    return 0;
  }
  const int frames = decodeAacUnit(decoder_.get(), data, length,
                                   [this, id, timestamp, stats](const uint8_t* pcm, int bytes) {
                                     if (stats != nullptr) stats->audioBlocksDelivered.add();
                                     callbacks_->onAudio(id, pcm, bytes, timestamp);
                                   });
  // A unit that yields nothing costs its decoding all the same.
  pacer_.spend(frames > 0 ? frames : 1);
  return 0;
}

}  // namespace cm
