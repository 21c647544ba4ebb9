/*
 * Keeps one CastPlayer for each running session and routes the library's calls to it by id.
 * onStart() makes a player and puts it in the map, the audio, video and cursor calls look it up,
 * and onStop() or stopAll() takes it out and passes it to end(). A player leaves the map before
 * end() sees it, so it is ended once. end() must run without lock_ held, since it takes the lock
 * itself and a shared_mutex cannot be locked again by the thread that holds it.
 */
#include "player_registry.h"

#include <mutex>

#include "console.h"

namespace demo {

PlayerRegistry& PlayerRegistry::instance() {
  static PlayerRegistry mgr;
  return mgr;
}

void PlayerRegistry::configure(const PlayerSettings& settings) {
  std::unique_lock<std::shared_mutex> g(lock_);
  settings_ = settings;
}

int PlayerRegistry::onStart(int sessionId, const char* address) {
  debug("OnPravikStart playerId:%d,ip:%s", sessionId, address != nullptr ? address : "");
  // A copy, so that the player is made and started without the lock; a later configure() affects
  // only players started after it.
  PlayerSettings settings;
  {
    std::shared_lock<std::shared_mutex> g(lock_);
    settings = settings_;
  }
  auto player =
      std::make_shared<CastPlayer>(sessionId, address != nullptr ? address : "", settings);
  PravikChannelInfo who{};
  who.size = sizeof(who);
  if (PravikGetChannelInfo(sessionId, &who) == 0) {
    player->setSender(who.senderName, who.senderAddress);
  } else {
    player->setSender("", "");
  }
  info("cast %d from %s (%s) started", sessionId, player->senderName().c_str(),
       player->senderAddress().c_str());
  const bool started = player->start();
  // A player that did not start never enters the map, so the calls that follow for this id find
  // nothing.
  if (!started) return 0;
  std::shared_ptr<CastPlayer> old;
  {
    std::unique_lock<std::shared_mutex> g(lock_);
    // Makes an empty slot when the id is new, which leaves old null.
    std::shared_ptr<CastPlayer>& slot = players_[sessionId];
    old = std::move(slot);
    slot = player;
  }
  // A second start for one id replaces the first player, which ends.
  if (old != nullptr) end(old);
  return 1;
}

int PlayerRegistry::onAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp) {
  // The lock is held through pushAudio(), so the player cannot be taken out and ended meanwhile.
  // An unknown id still returns length, as if the sound had been used.
  std::shared_lock<std::shared_mutex> g(lock_);
  auto it = players_.find(sessionId);
  if (it != players_.end()) it->second->pushAudio(pcm, length, timestamp);
  return length;
}

int PlayerRegistry::onVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp) {
  // Held while decoding too: other lookups go on, but a start or stop waits for the picture.
  std::shared_lock<std::shared_mutex> g(lock_);
  auto it = players_.find(sessionId);
  if (it != players_.end()) it->second->decodeVideo(data, length, timestamp);
  return length;
}

void PlayerRegistry::onStop(int sessionId) {
  debug("OnPravikStop id:%d", sessionId);
  std::shared_ptr<CastPlayer> player;
  {
    std::unique_lock<std::shared_mutex> g(lock_);
    auto it = players_.find(sessionId);
    if (it == players_.end()) return;
    player = std::move(it->second);
    players_.erase(it);
  }
  end(player);
}

void PlayerRegistry::onCursorPosition(int sessionId, int x, int y) {
  // find() returns a shared owner, so the player outlives the call even if it leaves the map
  // meanwhile.
  if (auto p = find(sessionId)) p->cursorPosition(x, y);
}

void PlayerRegistry::onCursorImage(int sessionId, const uint8_t* image, int length) {
  if (auto p = find(sessionId)) p->cursorImage(image, length);
}

void PlayerRegistry::onCursorHidden(int sessionId) {
  if (auto p = find(sessionId)) p->cursorHidden();
}

void PlayerRegistry::end(const std::shared_ptr<CastPlayer>& player) {
  info("cast %d from %s ended", player->sessionId(), player->senderName().c_str());
  // The channel may still answer while it is being torn down.
  player->sampleNetwork();
  player->stop();
  if (printTotals_) {
    PravikChannelStats net;
    const bool haveNet = player->network(&net);
    report(
        "%s",
        statsTotalLine(player->sessionId(), player->figures(), haveNet ? &net : nullptr).c_str());
  }
  PlayerOutput* out = nullptr;
  {
    std::shared_lock<std::shared_mutex> g(lock_);
    // Only the pointer is read under the lock; playerEnded() runs without it and may therefore
    // call find() or all().
    out = settings_.output;
  }
  if (out != nullptr) out->playerEnded(player->sessionId());
}

std::shared_ptr<CastPlayer> PlayerRegistry::find(int sessionId) const {
  std::shared_lock<std::shared_mutex> g(lock_);
  auto it = players_.find(sessionId);
  return it != players_.end() ? it->second : nullptr;
}

std::vector<std::shared_ptr<CastPlayer>> PlayerRegistry::all() const {
  std::shared_lock<std::shared_mutex> g(lock_);
  std::vector<std::shared_ptr<CastPlayer>> out;
  for (const auto& [id, p] : players_) out.push_back(p);
  return out;
}

void PlayerRegistry::stopAll() {
  std::map<int, std::shared_ptr<CastPlayer>> left;
  {
    std::unique_lock<std::shared_mutex> g(lock_);
    // Swapping empties the map in one step, so end() can take the lock for each player in turn.
    left.swap(players_);
  }
  for (auto& [id, p] : left) end(p);
}

}  // namespace demo
