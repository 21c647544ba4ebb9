// The players of the running casts, by session id. onStart and onStop change
// the map under the exclusive lock; onAudio, onVideo, the display and the
// statistics look players up under the shared lock.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "cast_player.h"

namespace demo {

class PlayerRegistry {
 public:
  static PlayerRegistry& instance();

  // Before InitPravik: how new players are made.
  void configure(const PlayerSettings& settings);

  int onStart(int sessionId, const char* address);
  int onAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp);
  int onVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp);
  void onStop(int sessionId);
  void onCursorPosition(int sessionId, int x, int y);
  void onCursorImage(int sessionId, const uint8_t* image, int length);
  void onCursorHidden(int sessionId);

  std::shared_ptr<CastPlayer> find(int sessionId) const;
  std::vector<std::shared_ptr<CastPlayer>> all() const;
  // At exit, after UninitPravik: stops players whose onStop never came.
  void stopAll();
  // With --stats: the total line of each cast as it ends.
  void setPrintTotals(bool on) { printTotals_ = on; }

 private:
  PlayerRegistry() = default;
  void end(const std::shared_ptr<CastPlayer>& player);

  mutable std::shared_mutex lock_;
  std::map<int, std::shared_ptr<CastPlayer>> players_;
  PlayerSettings settings_;
  bool printTotals_ = false;
};

}  // namespace demo
