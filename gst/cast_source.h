// The work of pravikcastsrc apart from its GObject: the receiver's start and
// stop, the callbacks that copy each cast's units into its pads' queues, the
// pads' streaming tasks, the thread that adds and removes pads, and the
// statistics. One CastSource per element; the library's callbacks reach the
// one that runs the receiver.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"

GST_DEBUG_CATEGORY_EXTERN(pravik_cast_src_debug);
// The receiver library's own trace, at the level each line carries.
GST_DEBUG_CATEGORY_EXTERN(pravik_library_debug);

namespace pravik_gst {

class CastSource;

constexpr int kDefaultPort = 8188;
constexpr const char* kDefaultName = "rivena0002";

// What onVideo and onAudio deliver.
#define PRAVIK_VIDEO_CAPS "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"
#define PRAVIK_AUDIO_CAPS                                                 \
  "audio/x-raw, format=(string)S16LE, rate=(int)48000, channels=(int)2, " \
  "layout=(string)interleaved, channel-mask=(bitmask)0x3"

enum VideoAfterLoss { kWaitKeyFrame = 0, kDeliver = 1 };

// The latency reported for a player mode: the buffering that mode asks for.
GstClockTime latencyOfMode(int mode);
// "MIN-MAX" with 1 <= MIN <= MAX <= 65535.
bool parsePortRange(const char* text, int* min, int* max);

// The element's properties.
struct Settings {
  int port = kDefaultPort;
  std::string name = kDefaultName;
  int nsPort = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
  int mediaMin = PRAVIK_DEFAULT_MEDIA_PORT_MIN;
  int mediaMax = PRAVIK_DEFAULT_MEDIA_PORT_MAX;
  std::string authCode;
  std::string loginPass;
  std::string loginUser = PRAVIK_DEFAULT_LOGIN_USER;
  int videoAfterLoss = kWaitKeyFrame;
  int playerMode = 0;
  bool eosOnStop = false;
  bool singleCast = false;
};

// What a queue holds: a buffer or an event for its pad, or the mark where a
// cast begins on it (the pad then announces the cast with its stream-start).
struct Item {
  GstMiniObject* object = nullptr;
  int castStart = -1;  // the channel id, for a start mark
  std::string startAddress;
  guint groupId = 0;
};

struct Outlet;

// Every member is guarded by the element's lock, the pad pointer too: the
// control thread sets it, the pad's task and the stats read it.
struct PadQueue {
  pravik_gst::CastSource* source = nullptr;
  Outlet* outlet = nullptr;
  bool video = true;
  GstPad* pad = nullptr;
  std::deque<Item> items;
  std::condition_variable wake;
  size_t buffers = 0;
  bool needKey = true;                         // video: nothing until a key unit
  bool discont = true;                         // the next buffer follows a gap
  bool flushing = false;                       // the task is being stopped
  bool eosSent = false;                        // the pad has ended
  int announced = -1;                          // the cast its last stream-start named
  GstClockTime lastEnd = GST_CLOCK_TIME_NONE;  // audio: where the last block or gap ended
};

// One cast's pair of pads (with single-cast, the element's one pair).
struct Outlet {
  unsigned index = 0;
  PadQueue video;
  PadQueue audio;
  int cast = -1;  // the channel on it now; -1 between casts
};

struct Cast {
  int id = 0;
  std::shared_ptr<Outlet> outlet;  // null: this cast is not served
  bool timeBased = false;
  GstClockTimeDiff offset = 0;  // running time minus the play clock, ns
};

// Work for the control thread: add a cast's pads, remove them, or tell the
// application that a cast gets none.
struct Command {
  enum Kind { kAdd, kRemove, kNotServed } kind;
  std::shared_ptr<Outlet> outlet;
  int castId = -1;
  std::string startAddress;
  guint groupId = 0;
  std::string why;  // kNotServed
};

// Everything the element does; its GObject (pravik_cast_src.cpp) forwards
// properties and state changes to it.
class CastSource {
 public:
  explicit CastSource(GstElement* element) : element_(element) {}
  ~CastSource() { stop(); }

  Settings settings() {
    std::lock_guard<std::mutex> g(settingsLock_);
    return settings_;
  }
  template <typename F>
  void changeSettings(F change) {
    std::lock_guard<std::mutex> g(settingsLock_);
    change(settings_);
  }

  bool start();
  void stop();
  void setPlaying(bool playing);
  GstStructure* stats();
  GstClockTime latency() { return latencyOfMode(settings().playerMode); }

  // The receiver's callbacks (IO thread): they only copy into the queues.
  void onStart(int id, const char* address);
  void onVideo(int id, const uint8_t* data, int length, int64_t timestamp);
  void onAudio(int id, const uint8_t* pcm, int length, int64_t timestamp);
  void onStop(int id);

  static CastSource* running() { return running_.load(std::memory_order_acquire); }

 private:
  void controlLoop();
  void addPads(const Command& c);
  void removePads(const std::shared_ptr<Outlet>& outlet);
  static void padLoop(gpointer data);
  void runPad(PadQueue* q);
  void announce(PadQueue* q, GstPad* pad, int channelId, const std::string& startAddress,
                guint groupId);
  bool stampLocked(Cast* cast, int64_t timestampUs, GstClockTime* pts);
  void enqueueLocked(PadQueue* q, Item item);
  void pushGapIfSilent(PadQueue* q, GstPad* pad, std::unique_lock<std::mutex>& g);

  GstElement* element_;
  std::mutex settingsLock_;
  Settings settings_;

  // Start and stop of the receiver: the active settings and the config the
  // library reads until UninitPravik has returned.
  Settings active_;
  PravikConfig config_{};
  bool started_ = false;

  std::mutex lock_;  // what follows
  std::map<int, Cast> casts_;
  std::vector<std::shared_ptr<Outlet>> outlets_;
  std::shared_ptr<Outlet> single_;  // with single-cast, once its pads exist
  unsigned nextIndex_ = 0;
  bool ended_ = false;  // eos-on-stop: the stream has ended, no more casts
  bool playing_ = false;
  GstClock* clock_ = nullptr;
  GstClockTime baseTime_ = 0;
  std::deque<Command> commands_;
  std::condition_variable commandWake_;
  bool quit_ = false;
  std::thread control_;

  static std::atomic<CastSource*> running_;
};

}  // namespace pravik_gst
