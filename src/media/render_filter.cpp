#include "media/render_filter.h"

#include <climits>

#include "core/callback_registry.h"
#include "media/channel_stats.h"

namespace cm {

RenderFilter::RenderFilter(IStreamOwner* owner, platform::TickSource* ticks)
    : owner_(owner), decoder_(createAacDecoder(ticks)) {}

RenderFilter::~RenderFilter() = default;

int RenderFilter::handleData(int mediaType, const uint8_t* data, uint32_t length,
                             int64_t timestamp) {
  if (data == nullptr || length > static_cast<uint32_t>(INT_MAX)) return 0;
  const int id = sessionId();
  ChannelStats* stats = owner_ != nullptr ? owner_->channelStats() : nullptr;
  if (mediaType == kMediaVideo) {
    if (stats != nullptr) stats->videoUnitsDelivered.add();
    CallbackRegistry::instance().onVideo(id, data, static_cast<int>(length), timestamp);
    return 0;
  }
  if (!audioReady() || length == 0) return 0;
  decodeAacUnit(decoder_.get(), data, length,
                [id, timestamp, stats](const uint8_t* pcm, int bytes) {
                  if (stats != nullptr) stats->audioBlocksDelivered.add();
                  CallbackRegistry::instance().onAudio(id, pcm, bytes, timestamp);
                });
  return 0;
}

}  // namespace cm
