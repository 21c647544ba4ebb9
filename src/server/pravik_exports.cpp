// The exported functions of libpravik. They are called on the
// application's thread and not synchronised against each other.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "call/channel_index.h"
#include "call/channel_info.h"
#include "media/channel_stats.h"
#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "server/library_state.h"
#include "server/server_lifecycle.h"
#include "trace/trace.h"

namespace {

static_assert(static_cast<int>(cm::MediaTransport::kNone) == PRAVIK_TRANSPORT_NONE &&
                  static_cast<int>(cm::MediaTransport::kUdp) == PRAVIK_TRANSPORT_UDP &&
                  static_cast<int>(cm::MediaTransport::kTcp) == PRAVIK_TRANSPORT_TCP,
              "transport codes");

#define PRAVIK_FIELD_END(f) (offsetof(PravikChannelStats, f) + sizeof(PravikChannelStats::f))
// Where each field of PravikChannelStats ends, in order: a caller's size
// takes the fields that end within it, and no byte beyond.
constexpr size_t kFieldEnds[] = {
    PRAVIK_FIELD_END(size),
    PRAVIK_FIELD_END(reserved0),
    PRAVIK_FIELD_END(rtpPacketsReceived),
    PRAVIK_FIELD_END(rtpPacketsLost),
    PRAVIK_FIELD_END(rtpPacketsReordered),
    PRAVIK_FIELD_END(rtpPacketsDuplicated),
    PRAVIK_FIELD_END(rtpPacketsMalformed),
    PRAVIK_FIELD_END(bytesReceived),
    PRAVIK_FIELD_END(videoUnitsDelivered),
    PRAVIK_FIELD_END(videoUnitsDamaged),
    PRAVIK_FIELD_END(audioBlocksDelivered),
    PRAVIK_FIELD_END(keyFrameRequests),
    PRAVIK_FIELD_END(videoJitterUs),
    PRAVIK_FIELD_END(audioJitterUs),
    PRAVIK_FIELD_END(videoTransport),
    PRAVIK_FIELD_END(audioTransport),
    PRAVIK_FIELD_END(senderAddress),
    PRAVIK_FIELD_END(foreignDatagrams),
    PRAVIK_FIELD_END(foreignConnections),
};
#undef PRAVIK_FIELD_END

#define PRAVIK_FIELD_END(f) (offsetof(PravikChannelInfo, f) + sizeof(PravikChannelInfo::f))
constexpr size_t kInfoFieldEnds[] = {
    PRAVIK_FIELD_END(size),           PRAVIK_FIELD_END(protocol),
    PRAVIK_FIELD_END(deviceType),     PRAVIK_FIELD_END(width),
    PRAVIK_FIELD_END(height),         PRAVIK_FIELD_END(frameRate),
    PRAVIK_FIELD_END(videoTransport), PRAVIK_FIELD_END(audioTransport),
    PRAVIK_FIELD_END(senderAddress),  PRAVIK_FIELD_END(senderName),
};
#undef PRAVIK_FIELD_END

#define PRAVIK_FIELD_END(f) (offsetof(PravikCursorCallbacks, f) + sizeof(PravikCursorCallbacks::f))
constexpr size_t kCursorFieldEnds[] = {
    PRAVIK_FIELD_END(size),
    PRAVIK_FIELD_END(reserved0),
    PRAVIK_FIELD_END(onCursorPosition),
    PRAVIK_FIELD_END(onCursorImage),
    PRAVIK_FIELD_END(onCursorHidden),
};
#undef PRAVIK_FIELD_END

static_assert(static_cast<int>(cm::ControlProtocol::kPellor) == PRAVIK_PROTOCOL_PELLOR &&
                  static_cast<int>(cm::ControlProtocol::kPravik2) == PRAVIK_PROTOCOL_PRAVIK2,
              "protocol codes");
static_assert(sizeof(PravikChannelInfo::senderName) == cm::ChannelInfo::kMaxNameBytes + 1,
              "a name and its NUL");

// How many bytes of a size-prefixed record of the given field ends a
// caller's size covers: whole fields only.
template <size_t N>
size_t bytesToWrite(const size_t (&ends)[N], uint32_t callerSize) {
  size_t n = 0;
  for (size_t end : ends) {
    if (end <= callerSize) n = end;
  }
  return n;
}

size_t bytesToWrite(uint32_t callerSize) { return bytesToWrite(kFieldEnds, callerSize); }

void fill(const cm::ChannelInfo& i, PravikChannelInfo* out) {
  std::memset(out, 0, sizeof(*out));
  out->protocol = static_cast<int32_t>(i.protocol);
  out->deviceType = i.deviceType;
  out->width = i.width;
  out->height = i.height;
  out->frameRate = i.frameRate;
  out->videoTransport = static_cast<int32_t>(i.videoTransport);
  out->audioTransport = static_cast<int32_t>(i.audioTransport);
  std::snprintf(out->senderAddress, sizeof(out->senderAddress), "%s", i.senderAddress.c_str());
  std::memcpy(out->senderName, i.senderName.data(),
              std::min(i.senderName.size(), sizeof(out->senderName) - 1));
}

void fill(const cm::ChannelStatsSnapshot& s, PravikChannelStats* out) {
  std::memset(out, 0, sizeof(*out));
  out->rtpPacketsReceived = s.rtpPacketsReceived;
  out->rtpPacketsLost = s.rtpPacketsLost;
  out->rtpPacketsReordered = s.rtpPacketsReordered;
  out->rtpPacketsDuplicated = s.rtpPacketsDuplicated;
  out->rtpPacketsMalformed = s.rtpPacketsMalformed;
  out->bytesReceived = s.bytesReceived;
  out->videoUnitsDelivered = s.videoUnitsDelivered;
  out->videoUnitsDamaged = s.videoUnitsDamaged;
  out->audioBlocksDelivered = s.audioBlocksDelivered;
  out->keyFrameRequests = s.keyFrameRequests;
  out->videoJitterUs = s.videoJitterUs;
  out->audioJitterUs = s.audioJitterUs;
  out->videoTransport = static_cast<int32_t>(s.videoTransport);
  out->audioTransport = static_cast<int32_t>(s.audioTransport);
  std::snprintf(out->senderAddress, sizeof(out->senderAddress), "%s", s.senderAddress.c_str());
  out->foreignDatagrams = s.foreignDatagrams;
  out->foreignConnections = s.foreignConnections;
}

}  // namespace

extern "C" {

PRAVIK_EXPORT int SetTraceFilter(int filter) {
  medialog::setTraceFilter(filter);
  return 0;
}

PRAVIK_EXPORT int SetTraceCallback(TraceFunction fn) {
  // Without a trace facility the adapter is dropped: no effect.
  medialog::setTraceCallback(new medialog::FunctionTraceCallback(fn));
  return 0;
}

PRAVIK_EXPORT int InitPravik(PravikConfig* config) {
  if (config == nullptr) {
    CM_TRACE(medialog::kTraceError, "InitPravik: no configuration.");
    return -1;
  }
  cm::LibraryState::instance().jitterBufferMs = PRAVIK_DEFAULT_JITTER_BUFFER_MS;
  // -1 also when the server could not start (a control port is taken):
  // nothing of it is left running then. The run holds the table from its
  // start on: no channel can start without it.
  if (cm::initServer(config->listenPort, config->receiverName, config) != 0) return -1;
  return 0;
}

PRAVIK_EXPORT int UninitPravik(void) {
  CM_TRACE(medialog::kTraceDebugInfo, "CmContext::fini");
  // The run's callback table goes with it, after its IO thread: no callback
  // can be running or follow.
  cm::finiServer();
  return 0;
}

PRAVIK_EXPORT int PravikGetChannelStats(int sessionId, PravikChannelStats* out) {
  if (out == nullptr || sessionId < 0) return -1;
  const uint32_t size = out->size;
  if (size < sizeof(out->size)) return -1;
  // Atomics read on this thread; the IO thread is never waited for.
  std::shared_ptr<const cm::ChannelStats> stats =
      cm::processChannels().stats(static_cast<unsigned>(sessionId));
  if (!stats) return -1;
  PravikChannelStats full;
  fill(stats->snapshot(), &full);
  full.size = size;  // the caller's, left as it was
  std::memcpy(out, &full, bytesToWrite(size));
  return 0;
}

PRAVIK_EXPORT int PravikGetChannelInfo(int sessionId, PravikChannelInfo* out) {
  if (out == nullptr || sessionId < 0) return -1;
  const uint32_t size = out->size;
  if (size < sizeof(out->size)) return -1;
  std::shared_ptr<const cm::ChannelInfo> info =
      cm::processChannels().info(static_cast<unsigned>(sessionId));
  if (!info) return -1;
  PravikChannelInfo full;
  fill(*info, &full);
  full.size = size;
  std::memcpy(out, &full, bytesToWrite(kInfoFieldEnds, size));
  return 0;
}

PRAVIK_EXPORT int PravikSetCursorCallbacks(const PravikCursorCallbacks* callbacks) {
  PravikCursorCallbacks taken;
  std::memset(&taken, 0, sizeof(taken));
  if (callbacks != nullptr) {
    if (callbacks->size < sizeof(callbacks->size)) return -1;
    std::memcpy(&taken, callbacks, bytesToWrite(kCursorFieldEnds, callbacks->size));
  }
  cm::LibraryState::instance().cursorCallbacks.set(taken.onCursorPosition, taken.onCursorImage,
                                                   taken.onCursorHidden);
  return 0;
}

PRAVIK_EXPORT int PravikSetOption(const char* name, const char* value) {
  // Values (the auth code among them) never reach the trace.
  return cm::LibraryState::instance().settings.setOption(name, value);
}
}
