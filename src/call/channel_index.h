// Where the figures and the sender record of every channel are found by id
// from any thread (PravikGetChannelStats, PravikGetChannelInfo). The media
// agent enters a channel before its set-up runs and takes it out once its
// onStop has returned. The library keeps one index for the whole process,
// so a query racing a server's stop never reaches a freed agent.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "call/channel_info.h"
#include "media/channel_stats.h"

namespace cm {

class ChannelIndex {
 public:
  // Sets or (null) drops the channel's entries.
  void set(unsigned channel, std::shared_ptr<const ChannelStats> stats,
           std::shared_ptr<const ChannelInfo> info);
  // Null for an id not entered.
  std::shared_ptr<const ChannelStats> stats(unsigned channel) const;
  std::shared_ptr<const ChannelInfo> info(unsigned channel) const;

 private:
  mutable std::mutex lock_;  // guards the two maps only
  std::map<unsigned, std::shared_ptr<const ChannelStats>> stats_;
  std::map<unsigned, std::shared_ptr<const ChannelInfo>> info_;
};

}  // namespace cm
