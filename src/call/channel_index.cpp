/*
 * Holds two maps from channel id to shared read-only records behind one mutex. A reader leaves
 * with its own reference, so a record stays valid after its entry is dropped.
 */
#include "call/channel_index.h"

namespace cm {

void ChannelIndex::set(unsigned channel, std::shared_ptr<const ChannelStats> stats,
                       std::shared_ptr<const ChannelInfo> info) {
  // One lock covers both maps, so a channel's two entries change together.
  std::lock_guard<std::mutex> lock(lock_);
  if (stats) {
    stats_[channel] = std::move(stats);
  } else {
    stats_.erase(channel);
  }
  if (info) {
    info_[channel] = std::move(info);
  } else {
    info_.erase(channel);
  }
}

std::shared_ptr<const ChannelStats> ChannelIndex::stats(unsigned channel) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = stats_.find(channel);
  return it == stats_.end() ? nullptr : it->second;
}

std::shared_ptr<const ChannelInfo> ChannelIndex::info(unsigned channel) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = info_.find(channel);
  return it == info_.end() ? nullptr : it->second;
}

}  // namespace cm
