#include "cast_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

GST_DEBUG_CATEGORY(pravik_cast_src_debug);
#define GST_CAT_DEFAULT pravik_cast_src_debug
GST_DEBUG_CATEGORY(pravik_library_debug);

namespace pravik_gst {

namespace {

// Access units and PCM blocks a pad holds for a downstream that is slow to
// take them (about 4 s of video at 30 fps, 4 s of sound).
constexpr size_t kVideoQueueUnits = 120;
constexpr size_t kAudioQueueBlocks = 400;
constexpr int kAudioRate = 48000;
constexpr int kAudioBytesPerFrame = 4;  // S16LE, two channels
// A silent audio pad is moved on with a gap event after this much silence,
// so that a muxer or mixer downstream does not wait for it.
constexpr GstClockTime kAudioGapAfter = 300 * GST_MSECOND;

// True for an access unit with an IDR slice or an SPS: a decoder can start
// there.
bool isKeyUnit(const uint8_t* data, int length) {
  for (int i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1F;
      if (type == 5 || type == 7) return true;
      i += 2;
    }
  }
  return false;
}

void freeItem(Item& item) {
  if (item.object != nullptr) gst_mini_object_unref(item.object);
  item.object = nullptr;
}

struct SenderInfo {
  std::string name;
  std::string address;
  std::string protocol;  // "pellor", "pravik2", or "" when unknown
  int deviceType = 0;
};

const char* protocolName(int32_t p) {
  switch (p) {
    case PRAVIK_PROTOCOL_PELLOR: return "pellor";
    case PRAVIK_PROTOCOL_PRAVIK2: return "pravik2";
    default: return "";
  }
}

// Who casts on a channel: the library's channel information, else the
// statistics' sender address, else what onStart gave.
SenderInfo senderOf(int channelId, const std::string& startAddress) {
  SenderInfo s;
  s.address = startAddress;
  PravikChannelInfo info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  if (PravikGetChannelInfo(channelId, &info) == 0) {
    info.senderName[sizeof info.senderName - 1] = '\0';
    info.senderAddress[sizeof info.senderAddress - 1] = '\0';
    // The name comes as the sender sent it; GStreamer's strings are UTF-8.
    gchar* valid = g_utf8_make_valid(info.senderName, -1);
    s.name = valid;
    g_free(valid);
    if (info.senderAddress[0] != '\0') s.address = info.senderAddress;
    s.protocol = protocolName(info.protocol);
    s.deviceType = info.deviceType;
    return s;
  }
  PravikChannelStats stats;
  std::memset(&stats, 0, sizeof stats);
  stats.size = sizeof stats;
  if (PravikGetChannelStats(channelId, &stats) == 0 && stats.senderAddress[0] != '\0') {
    stats.senderAddress[sizeof stats.senderAddress - 1] = '\0';
    s.address = stats.senderAddress;
  }
  return s;
}

const char* transportName(int32_t t) {
  switch (t) {
    case PRAVIK_TRANSPORT_UDP: return "udp";
    case PRAVIK_TRANSPORT_TCP: return "tcp";
    default: return "none";
  }
}

std::mutex traceLock;
std::condition_variable traceWake;
std::vector<std::string> traceErrors;  // ERROR lines since the last start

void traceToGst(const char* line) {
  GstDebugLevel level = GST_LEVEL_DEBUG;
  if (std::strncmp(line, "ERROR", 5) == 0) {
    level = GST_LEVEL_ERROR;
    std::lock_guard<std::mutex> g(traceLock);
    if (traceErrors.size() < 16) traceErrors.emplace_back(line);
    traceWake.notify_all();
  } else if (std::strncmp(line, "WARNING", 7) == 0) {
    level = GST_LEVEL_WARNING;
  } else if (std::strncmp(line, "STATEINFO", 9) == 0 || std::strncmp(line, "CRITICAL", 8) == 0) {
    // The library's CRITICAL lines are notable events, not failures.
    level = GST_LEVEL_INFO;
  }
  GST_CAT_LEVEL_LOG(pravik_library_debug, level, nullptr, "%s", line);
}

int castStarted(int id, const char* address) {
  if (CastSource* s = CastSource::running()) s->onStart(id, address);
  return 0;
}
int castVideo(int id, const uint8_t* data, int length, int64_t timestamp) {
  if (CastSource* s = CastSource::running()) s->onVideo(id, data, length, timestamp);
  return length;
}
int castAudio(int id, const uint8_t* pcm, int length, int64_t timestamp) {
  if (CastSource* s = CastSource::running()) s->onAudio(id, pcm, length, timestamp);
  return length;
}
void castStopped(int id) {
  if (CastSource* s = CastSource::running()) s->onStop(id);
}

}  // namespace

std::atomic<CastSource*> CastSource::running_{nullptr};

GstClockTime latencyOfMode(int mode) {
  switch (mode) {
    case 0: return 100 * GST_MSECOND;
    case 1: return 200 * GST_MSECOND;
    default: return 500 * GST_MSECOND;
  }
}

bool parsePortRange(const char* text, int* min, int* max) {
  int a = 0;
  int b = 0;
  char tail = 0;
  if (text == nullptr || std::sscanf(text, "%d-%d%c", &a, &b, &tail) != 2) return false;
  if (a < 1 || b > 65535 || a > b) return false;
  *min = a;
  *max = b;
  return true;
}

bool CastSource::start() {
  active_ = settings();
  {
    std::lock_guard<std::mutex> g(traceLock);
    traceErrors.clear();
  }
  SetTraceFilter(gst_debug_category_get_threshold(pravik_library_debug) >= GST_LEVEL_DEBUG
                     ? PRAVIK_TRACE_ALL
                     : PRAVIK_TRACE_STATEINFO | PRAVIK_TRACE_WARNING | PRAVIK_TRACE_ERROR |
                           PRAVIK_TRACE_CRITICAL);
  SetTraceCallback(traceToGst);
  // Every option is set at each start: they are the process's, and a former
  // run may have left other values.
  const std::string nsPort = std::to_string(active_.nsPort);
  const std::string mediaMin = std::to_string(active_.mediaMin);
  const std::string mediaMax = std::to_string(active_.mediaMax);
  struct {
    const char* name;
    const char* value;
  } const options[] = {
      {"login_user", active_.loginUser.c_str()},
      {"auth_code", active_.authCode.c_str()},
      {"login_pass", active_.loginPass.c_str()},
      {"name_service_port", nsPort.c_str()},
      {"media_port_min", mediaMin.c_str()},
      {"media_port_max", mediaMax.c_str()},
      {"video_after_loss", active_.videoAfterLoss == kDeliver ? "deliver" : "wait_key_frame"},
  };
  for (const auto& o : options) {
    if (PravikSetOption(o.name, o.value) != 0) {
      GST_ELEMENT_ERROR(element_, LIBRARY, SETTINGS,
                        ("The receiver refused the setting %s.", o.name), (nullptr));
      return false;
    }
  }
  std::memset(&config_, 0, sizeof config_);
  config_.listenPort = active_.port;
  g_strlcpy(config_.receiverName, active_.name.c_str(), sizeof config_.receiverName);
  config_.onStart = castStarted;
  config_.onAudio = castAudio;
  config_.onVideo = castVideo;
  config_.onStop = castStopped;
  {
    std::lock_guard<std::mutex> g(lock_);
    casts_.clear();
    outlets_.clear();
    single_.reset();
    nextIndex_ = 0;
    ended_ = false;
    quit_ = false;
    commands_.clear();
  }
  running_.store(this, std::memory_order_release);
  if (InitPravik(&config_) != 0) {
    running_.store(nullptr, std::memory_order_release);
    // The reason is in the trace, which its own thread writes a moment later,
    // after whatever ERROR lines the start wrote before it (the mDNS start
    // line is one): collect until the lines stop coming.
    std::string reason;
    {
      std::unique_lock<std::mutex> g(traceLock);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      size_t seen = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto quiet =
            seen == 0 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(150);
        if (!traceWake.wait_for(g, quiet, [&] { return traceErrors.size() > seen; })) break;
        seen = traceErrors.size();
      }
      for (const std::string& l : traceErrors) reason += l + "\n";
    }
    GST_ELEMENT_ERROR(
        element_, RESOURCE, OPEN_READ,
        ("Could not start the receiver on TCP ports %d and %d.", active_.port, active_.port + 2),
        ("%s", reason.empty() ? "InitPravik failed" : reason.c_str()));
    return false;
  }
  started_ = true;
  control_ = std::thread([this] { controlLoop(); });
  GST_INFO_OBJECT(element_, "receiver \"%s\" on Pellor %d, Pravik2 %d", active_.name.c_str(),
                  active_.port, active_.port + 2);
  return true;
}

void CastSource::stop() {
  if (!started_) return;
  // Every cast gets its onStop here; no callback follows.
  UninitPravik();
  running_.store(nullptr, std::memory_order_release);
  started_ = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    commandWake_.notify_all();
  }
  control_.join();
  std::vector<std::shared_ptr<Outlet>> outlets;
  {
    std::lock_guard<std::mutex> g(lock_);
    outlets.swap(outlets_);
    for (Command& c : commands_) {
      if (c.kind == Command::kAdd) outlets.push_back(c.outlet);
    }
    commands_.clear();
    casts_.clear();
    single_.reset();
  }
  for (const auto& o : outlets) removePads(o);
}

void CastSource::setPlaying(bool playing) {
  std::lock_guard<std::mutex> g(lock_);
  if (clock_ != nullptr) gst_object_unref(clock_);
  clock_ = nullptr;
  playing_ = false;
  if (playing) {
    clock_ = gst_element_get_clock(element_);
    baseTime_ = gst_element_get_base_time(element_);
    playing_ = clock_ != nullptr;
  }
  // Play-clock time goes on while the pipeline is paused, running time does
  // not: each cast is stamped afresh from its next unit on.
  for (auto& [id, cast] : casts_) cast.timeBased = false;
}

void CastSource::onStart(int id, const char* address) {
  std::lock_guard<std::mutex> g(lock_);
  Cast& cast = casts_[id];
  cast.id = id;
  auto notServed = [&](std::string why) {
    Command c;
    c.kind = Command::kNotServed;
    c.castId = id;
    c.startAddress = address != nullptr ? address : "";
    c.why = std::move(why);
    commands_.push_back(c);
    commandWake_.notify_all();
  };
  if (ended_) {
    notServed("the stream has ended (eos-on-stop)");
    return;
  }
  Command c;
  c.kind = Command::kAdd;
  c.castId = id;
  c.startAddress = address != nullptr ? address : "";
  c.groupId = gst_util_group_id_next();
  if (active_.singleCast) {
    if (single_ && single_->cast >= 0) {
      notServed("single-cast serves one cast at a time, and another one runs");
      return;
    }
    if (single_) {
      // The pads are there: the cast begins on them with a mark in each queue.
      single_->cast = id;
      cast.outlet = single_;
      for (PadQueue* q : {&single_->video, &single_->audio}) {
        Item mark;
        mark.castStart = id;
        mark.startAddress = c.startAddress;
        mark.groupId = c.groupId;
        q->needKey = true;
        enqueueLocked(q, mark);
      }
      return;
    }
  }
  auto outlet = std::make_shared<Outlet>();
  outlet->index = nextIndex_++;
  outlet->cast = id;
  for (PadQueue* q : {&outlet->video, &outlet->audio}) {
    q->outlet = outlet.get();
    q->source = this;
  }
  outlet->audio.video = false;
  if (active_.singleCast) single_ = outlet;
  cast.outlet = outlet;
  c.outlet = outlet;
  commands_.push_back(c);
  commandWake_.notify_all();
}

bool CastSource::stampLocked(Cast* cast, int64_t timestampUs, GstClockTime* pts) {
  if (!playing_) return false;
  const GstClockTime now = gst_clock_get_time(clock_);
  const GstClockTimeDiff running = GST_CLOCK_DIFF(baseTime_, now);
  const GstClockTimeDiff ts = static_cast<GstClockTimeDiff>(timestampUs) * GST_USECOND;
  if (!cast->timeBased) {
    cast->timeBased = true;
    cast->offset = running - ts;
  }
  *pts = static_cast<GstClockTime>(std::max<GstClockTimeDiff>(0, ts + cast->offset));
  return true;
}

void CastSource::enqueueLocked(PadQueue* q, Item item) {
  if (item.object != nullptr && GST_IS_BUFFER(item.object)) ++q->buffers;
  q->items.push_back(std::move(item));
  q->wake.notify_all();
}

void CastSource::onVideo(int id, const uint8_t* data, int length, int64_t timestamp) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = casts_.find(id);
  if (it == casts_.end() || !it->second.outlet || length <= 0) return;
  Cast& cast = it->second;
  PadQueue* q = &cast.outlet->video;
  const bool key = isKeyUnit(data, length);
  GstClockTime pts = 0;
  if (!stampLocked(&cast, timestamp, &pts)) {
    q->needKey = true;  // not PLAYING: live data is dropped
    q->discont = true;
    return;
  }
  if (q->buffers >= kVideoQueueUnits) {
    // Downstream does not keep up: drop what waits and start again at the
    // next key unit.
    std::deque<Item> kept;
    for (Item& i : q->items) {
      if (i.object != nullptr && GST_IS_BUFFER(i.object)) {
        freeItem(i);
      } else {
        kept.push_back(std::move(i));
      }
    }
    q->items.swap(kept);
    q->buffers = 0;
    q->needKey = true;
    q->discont = true;
    GST_WARNING_OBJECT(element_, "cast %d: video queue full, waiting for a key frame", id);
  }
  if (q->needKey && !key) return;
  q->needKey = false;
  GstBuffer* buffer = gst_buffer_new_memdup(data, static_cast<gsize>(length));
  GST_BUFFER_PTS(buffer) = pts;
  if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (q->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  q->discont = false;
  Item item;
  item.object = GST_MINI_OBJECT_CAST(buffer);
  enqueueLocked(q, std::move(item));
}

void CastSource::onAudio(int id, const uint8_t* pcm, int length, int64_t timestamp) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = casts_.find(id);
  if (it == casts_.end() || !it->second.outlet || length <= 0) return;
  Cast& cast = it->second;
  PadQueue* q = &cast.outlet->audio;
  GstClockTime pts = 0;
  if (!stampLocked(&cast, timestamp, &pts)) {
    q->discont = true;
    return;
  }
  if (q->buffers >= kAudioQueueBlocks) {
    // Drop the oldest block.
    for (auto i = q->items.begin(); i != q->items.end(); ++i) {
      if (i->object != nullptr && GST_IS_BUFFER(i->object)) {
        freeItem(*i);
        q->items.erase(i);
        --q->buffers;
        break;
      }
    }
    q->discont = true;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(pcm, static_cast<gsize>(length));
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) =
      gst_util_uint64_scale_int(length / kAudioBytesPerFrame, GST_SECOND, kAudioRate);
  if (q->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  q->discont = false;
  Item item;
  item.object = GST_MINI_OBJECT_CAST(buffer);
  enqueueLocked(q, std::move(item));
}

void CastSource::onStop(int id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = casts_.find(id);
  if (it == casts_.end()) return;
  std::shared_ptr<Outlet> outlet = it->second.outlet;
  casts_.erase(it);
  if (!outlet) return;
  outlet->cast = -1;
  if (active_.eosOnStop) {
    bool others = false;
    for (const auto& [otherId, other] : casts_) others = others || other.outlet != nullptr;
    if (!others) ended_ = true;
  }
  // With single-cast and no eos-on-stop the pads wait for the next cast.
  if (active_.singleCast && !active_.eosOnStop) return;
  for (PadQueue* q : {&outlet->video, &outlet->audio}) {
    Item eos;
    eos.object = GST_MINI_OBJECT_CAST(gst_event_new_eos());
    enqueueLocked(q, std::move(eos));
  }
}

void CastSource::controlLoop() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    commandWake_.wait(g, [this] { return quit_ || !commands_.empty(); });
    if (quit_) return;
    Command c = commands_.front();
    commands_.pop_front();
    if (c.kind == Command::kAdd) {
      outlets_.push_back(c.outlet);
      g.unlock();
      addPads(c);
    } else if (c.kind == Command::kRemove) {
      outlets_.erase(std::remove(outlets_.begin(), outlets_.end(), c.outlet), outlets_.end());
      g.unlock();
      removePads(c.outlet);
    } else {
      g.unlock();
      const SenderInfo sender = senderOf(c.castId, c.startAddress);
      GST_ELEMENT_WARNING(element_, RESOURCE, BUSY,
                          ("The cast from \"%s\" at %s gets no pads: %s.", sender.name.c_str(),
                           sender.address.c_str(), c.why.c_str()),
                          ("channel %d", c.castId));
    }
    g.lock();
  }
}

void CastSource::announce(PadQueue* q, GstPad* pad, int channelId, const std::string& startAddress,
                          guint groupId) {
  const SenderInfo sender = senderOf(channelId, startAddress);
  const char* kind = q->video ? "video" : "audio";
  gchar* streamId = gst_pad_create_stream_id_printf(pad, element_, "cast-%d/%s", channelId, kind);
  GstEvent* start = gst_event_new_stream_start(streamId);
  gst_event_set_group_id(start, groupId);
  GstCaps* caps = gst_caps_from_string(q->video ? PRAVIK_VIDEO_CAPS : PRAVIK_AUDIO_CAPS);
  GstStream* stream =
      gst_stream_new(streamId, caps, q->video ? GST_STREAM_TYPE_VIDEO : GST_STREAM_TYPE_AUDIO,
                     GST_STREAM_FLAG_NONE);
  const std::string title = sender.name.empty() ? sender.address : sender.name;
  GstTagList* tags = gst_tag_list_new(GST_TAG_TITLE, title.c_str(), nullptr);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
  gst_stream_set_tags(stream, tags);
  gst_event_set_stream(start, stream);
  gst_object_unref(stream);
  gst_structure_set(gst_event_writable_structure(start), "pravik-channel", G_TYPE_INT, channelId,
                    "sender-name", G_TYPE_STRING, sender.name.c_str(), "sender-address",
                    G_TYPE_STRING, sender.address.c_str(), "protocol", G_TYPE_STRING,
                    sender.protocol.c_str(), "device-type", G_TYPE_INT, sender.deviceType, nullptr);
  g_free(streamId);
  gst_pad_push_event(pad, start);
  gst_pad_push_event(pad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(pad, gst_event_new_segment(&segment));
  gst_pad_push_event(pad, gst_event_new_tag(tags));
  {
    std::lock_guard<std::mutex> g(lock_);
    q->announced = channelId;
  }
  GST_INFO_OBJECT(pad, "cast %d from \"%s\" at %s", channelId, sender.name.c_str(),
                  sender.address.c_str());
}

static gboolean padQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    CastSource* source =
        static_cast<CastSource*>(g_object_get_data(G_OBJECT(parent), "pravik-source"));
    const GstClockTime latency = source != nullptr ? source->latency() : latencyOfMode(0);
    gst_query_set_latency(query, TRUE, latency, GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

void CastSource::addPads(const Command& c) {
  Outlet* o = c.outlet.get();
  const bool single = active_.singleCast;
  GstPad* pads[2] = {nullptr, nullptr};
  int i = 0;
  for (PadQueue* q : {&o->video, &o->audio}) {
    GstElementClass* klass = GST_ELEMENT_GET_CLASS(element_);
    const char* templateName =
        q->video ? (single ? "video" : "video_%u") : (single ? "audio" : "audio_%u");
    GstPadTemplate* templ = gst_element_class_get_pad_template(klass, templateName);
    gchar* name = single ? g_strdup(templateName)
                         : g_strdup_printf("%s_%u", q->video ? "video" : "audio", o->index);
    GstPad* pad = gst_pad_new_from_template(templ, name);
    g_free(name);
    gst_pad_set_query_function(pad, padQuery);
    gst_pad_use_fixed_caps(pad);
    gst_pad_set_active(pad, TRUE);
    {
      std::lock_guard<std::mutex> g(lock_);
      q->pad = pad;
    }
    announce(q, pad, c.castId, c.startAddress, c.groupId);
    pads[i++] = pad;
  }
  for (GstPad* pad : pads) gst_element_add_pad(element_, pad);
  i = 0;
  for (PadQueue* q : {&o->video, &o->audio}) gst_pad_start_task(pads[i++], padLoop, q, nullptr);
}

void CastSource::removePads(const std::shared_ptr<Outlet>& outlet) {
  for (PadQueue* q : {&outlet->video, &outlet->audio}) {
    GstPad* pad = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      pad = q->pad;
      q->flushing = true;
      q->wake.notify_all();
    }
    if (pad == nullptr) continue;
    gst_pad_stop_task(pad);
    gst_pad_set_active(pad, FALSE);
    {
      std::lock_guard<std::mutex> g(lock_);
      for (Item& i : q->items) freeItem(i);
      q->items.clear();
      q->buffers = 0;
      q->pad = nullptr;
    }
    // Without the lock: pad-removed handlers run here.
    gst_element_remove_pad(element_, pad);
  }
}

void CastSource::padLoop(gpointer data) {
  auto* q = static_cast<PadQueue*>(data);
  q->source->runPad(q);
}

void CastSource::pushGapIfSilent(PadQueue* q, GstPad* pad, std::unique_lock<std::mutex>& g) {
  // Called with no item waiting: an audio pad of a cast that has no sound
  // (or lost it) tells downstream that this stretch of time is silent.
  if (q->video || !playing_ || q->outlet->cast < 0) return;
  const GstClockTime now = GST_CLOCK_DIFF(baseTime_, gst_clock_get_time(clock_));
  const GstClockTime latency = latencyOfMode(active_.playerMode);
  if (!GST_CLOCK_TIME_IS_VALID(q->lastEnd)) {
    q->lastEnd = now;
    return;
  }
  if (now < q->lastEnd + kAudioGapAfter + latency) return;
  const GstClockTime from = q->lastEnd;
  const GstClockTime until = now - latency;
  q->lastEnd = until;
  g.unlock();
  gst_pad_push_event(pad, gst_event_new_gap(from, until - from));
  g.lock();
}

void CastSource::runPad(PadQueue* q) {
  std::unique_lock<std::mutex> g(lock_);
  GstPad* const pad = q->pad;
  while (q->items.empty() && !q->flushing) {
    if (q->video || q->eosSent) {
      q->wake.wait(g);
    } else if (q->wake.wait_for(g, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
      pushGapIfSilent(q, pad, g);
    }
  }
  if (q->flushing) {
    g.unlock();
    gst_pad_pause_task(pad);
    return;
  }
  Item item = std::move(q->items.front());
  q->items.pop_front();
  if (item.object != nullptr && GST_IS_BUFFER(item.object)) --q->buffers;
  const bool announce = item.castStart >= 0 && q->announced != item.castStart;
  if (item.object != nullptr && GST_IS_BUFFER(item.object) && !q->video) {
    GstBuffer* b = GST_BUFFER_CAST(item.object);
    q->lastEnd = GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b);
  }
  g.unlock();

  if (item.castStart >= 0) {
    if (announce) this->announce(q, pad, item.castStart, item.startAddress, item.groupId);
    return;
  }
  if (GST_IS_EVENT(item.object)) {
    GstEvent* event = GST_EVENT_CAST(item.object);
    const bool eos = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
    gst_pad_push_event(pad, event);
    if (!eos) return;
    g.lock();
    q->eosSent = true;
    Outlet* o = q->outlet;
    if (o->video.eosSent && o->audio.eosSent) {
      // Both pads have ended: the control thread removes them.
      for (const auto& shared : outlets_) {
        if (shared.get() == o) {
          Command c;
          c.kind = Command::kRemove;
          c.outlet = shared;
          commands_.push_back(c);
          commandWake_.notify_all();
          break;
        }
      }
    }
    g.unlock();
    gst_pad_pause_task(pad);
    return;
  }
  const GstFlowReturn ret = gst_pad_push(pad, GST_BUFFER_CAST(item.object));
  if (ret == GST_FLOW_OK || ret == GST_FLOW_NOT_LINKED || ret == GST_FLOW_EOS) return;
  if (ret == GST_FLOW_FLUSHING) {
    gst_pad_pause_task(pad);
    return;
  }
  GST_ELEMENT_FLOW_ERROR(element_, ret);
  gst_pad_push_event(pad, gst_event_new_eos());
  gst_pad_pause_task(pad);
}

GstStructure* CastSource::stats() {
  struct Row {
    int id;
    std::string video;
    std::string audio;
  };
  std::vector<Row> rows;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, cast] : casts_) {
      Row r{id, "", ""};
      // A cast's pads are made one after the other: while they are being
      // added, the video pad may be there without the audio pad.
      if (cast.outlet && cast.outlet->video.pad != nullptr) {
        r.video = GST_PAD_NAME(cast.outlet->video.pad);
      }
      if (cast.outlet && cast.outlet->audio.pad != nullptr) {
        r.audio = GST_PAD_NAME(cast.outlet->audio.pad);
      }
      rows.push_back(r);
    }
  }
  GValue casts = G_VALUE_INIT;
  g_value_init(&casts, GST_TYPE_ARRAY);
  for (const Row& r : rows) {
    PravikChannelStats s;
    std::memset(&s, 0, sizeof s);
    s.size = sizeof s;
    if (PravikGetChannelStats(r.id, &s) != 0) continue;
    s.senderAddress[sizeof s.senderAddress - 1] = '\0';
    const SenderInfo sender = senderOf(r.id, s.senderAddress);
    GstStructure* one = gst_structure_new(
        "pravik-cast-stats", "channel-id", G_TYPE_INT, r.id, "video-pad", G_TYPE_STRING,
        r.video.c_str(), "audio-pad", G_TYPE_STRING, r.audio.c_str(), "sender-address",
        G_TYPE_STRING, s.senderAddress, "rtp-packets-received", G_TYPE_UINT64,
        static_cast<guint64>(s.rtpPacketsReceived), "rtp-packets-lost", G_TYPE_UINT64,
        static_cast<guint64>(s.rtpPacketsLost), "rtp-packets-reordered", G_TYPE_UINT64,
        static_cast<guint64>(s.rtpPacketsReordered), "rtp-packets-duplicated", G_TYPE_UINT64,
        static_cast<guint64>(s.rtpPacketsDuplicated), "rtp-packets-malformed", G_TYPE_UINT64,
        static_cast<guint64>(s.rtpPacketsMalformed), "bytes-received", G_TYPE_UINT64,
        static_cast<guint64>(s.bytesReceived), "video-units-delivered", G_TYPE_UINT64,
        static_cast<guint64>(s.videoUnitsDelivered), "video-units-damaged", G_TYPE_UINT64,
        static_cast<guint64>(s.videoUnitsDamaged), "audio-blocks-delivered", G_TYPE_UINT64,
        static_cast<guint64>(s.audioBlocksDelivered), "key-frame-requests", G_TYPE_UINT64,
        static_cast<guint64>(s.keyFrameRequests), "video-jitter-us", G_TYPE_UINT,
        static_cast<guint>(s.videoJitterUs), "audio-jitter-us", G_TYPE_UINT,
        static_cast<guint>(s.audioJitterUs), "video-transport", G_TYPE_STRING,
        transportName(s.videoTransport), "audio-transport", G_TYPE_STRING,
        transportName(s.audioTransport), "sender-name", G_TYPE_STRING, sender.name.c_str(),
        "protocol", G_TYPE_STRING, sender.protocol.c_str(), nullptr);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_STRUCTURE);
    g_value_take_boxed(&v, one);
    gst_value_array_append_and_take_value(&casts, &v);
  }
  GstStructure* all = gst_structure_new_empty("pravik-stats");
  gst_structure_take_value(all, "casts", &casts);
  return all;
}

}  // namespace pravik_gst
