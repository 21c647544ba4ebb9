/*
 * Answers a sender's media offer with receive ports drawn from a configured range and one fixed
 * audio and one fixed video format. NegotiatorHolder::start creates the negotiator and runs init,
 * which must set the range before a port can be drawn. getOffer chooses by media type, and
 * fillAnswer draws the audio port first, then the video port, through nextPort. The draws share
 * currentPort_ and lastHanded_, so each depends on the one before.
 */
#include "call/media_negotiator.h"

#include <arpa/inet.h>

#include <cstring>

#include "call/channel_setup_from_offer.h"
#include "platform/socket_util.h"
#include "trace/trace.h"

namespace cm {

namespace {

constexpr uint16_t kFallbackMinUdp = 10000;
constexpr uint16_t kFallbackMaxUdp = 20000;
constexpr int kMinPortSpan = 6;

// Receiver formats, entry 0 of each table.
constexpr MediaFormat kAudioFormat0 = {1, 5, 0, 0, 0};
// In field order: media type 2, codec type 12, payload type 96, 20 frames per second and size type
// 3, which sizeOfType turns into 1920x1080.
constexpr MediaFormat kVideoFormat0 = {2, 12, 96, 20, 3};
constexpr MediaFormat kUnusedFormat = {15, 14, 0, 0, 0};

// Parses a dotted IPv4 text held in a fixed field of `size` bytes (not
// necessarily NUL-terminated). Returns false when it is not one.
bool parseIpv4(const char* text, size_t size, uint32_t* out) {
  char buf[64];
  // The length is capped by the field and at 63, so the terminator inet_pton needs still fits in
  // buf.
  size_t n = strnlen(text, size < sizeof(buf) - 1 ? size : sizeof(buf) - 1);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  in_addr a{};
  // *out is written only on success, in host order like IpInfo::addr, so the two can be masked and
  // compared directly.
  if (inet_pton(AF_INET, buf, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// Gives "%.*s" its precision as an int, so a field filled to its last byte is not read past its
// end.
int boundedLen(const char* field, size_t size) { return static_cast<int>(strnlen(field, size)); }

}  // namespace

MediaNegotiator::MediaNegotiator() {
  // Zeroed entries count as disabled, so traceSenderSubnet matches nothing before init.
  std::memset(net_, 0, sizeof(net_));
  std::memset(audioFormats_, 0, sizeof(audioFormats_));
  std::memset(videoFormats_, 0, sizeof(videoFormats_));
}

void MediaNegotiator::init(const MediaConfig* cfg) {
  // A null configuration changes nothing: on a fresh negotiator maxUDP_ stays 0 and nextPort
  // returns -1.
  if (cfg == nullptr) {
    CM_TRACE(medialog::kTraceError, "NULL pointer");
    return;
  }
  CM_TRACE(medialog::kTraceCritical, "cfg->portRange.maxUDP = %d, cfg->portRange.minUDP = %d",
           cfg->portRange.maxUDP, cfg->portRange.minUDP);
  CM_TRACE(medialog::kTraceCritical,
           "*----------------------------------------------------------------------------------*");
  for (int i = 0; i < 2; ++i) {
    const MediaNetEntry& e = cfg->net[i];
    CM_TRACE(medialog::kTraceCritical, "cfg->net.ipAddr = %.*s",
             boundedLen(e.ipAddr, sizeof(e.ipAddr)), e.ipAddr);
  }
  // All six entries are copied, though only the first two are traced above.
  std::memcpy(net_, cfg->net, sizeof(net_));
  maxUDP_ = cfg->portRange.maxUDP;
  minUDP_ = cfg->portRange.minUDP;
  // The maximum must lie more than 6 above the minimum: 10000..10007 is kept, 10000..10006 is
  // replaced.
  if (static_cast<int>(minUDP_) + kMinPortSpan >= static_cast<int>(maxUDP_)) {
    CM_TRACE(medialog::kTraceWarning, "No enough port to use!");
    minUDP_ = kFallbackMinUdp;
    maxUDP_ = kFallbackMaxUdp;
  }
  // advancePort steps before it returns, so a sequential run from 10000 tries 10002 first and
  // 10000 only after wrapping.
  currentPort_ = minUDP_;
  // A minimum of 10001 becomes 10002; as the counter moves in steps of 2, its ports then stay
  // even.
  if (minUDP_ & 1) {
    ++minUDP_;
    ++currentPort_;
  }
  initMediaTypeAndCodecType();
}

void MediaNegotiator::initMediaTypeAndCodecType() {
  CM_TRACE(medialog::kTraceCritical, "initMediaTypeAndCodecType");
  for (int i = 0; i < kMediaFormatEntries; ++i) {
    audioFormats_[i] = i == 0 ? kAudioFormat0 : kUnusedFormat;
    videoFormats_[i] = i == 0 ? kVideoFormat0 : kUnusedFormat;
  }
}

int MediaNegotiator::nextPort(uint16_t* out) {
  if (out == nullptr) {
    CM_TRACE(medialog::kTraceError, "Error parameter");
    return -1;
  }
  if (maxUDP_ == 0) {
    // init() never ran with a configuration: there is no range to draw from.
    CM_TRACE(medialog::kTraceError, "nextPort without a port range");
    return -1;
  }
  // Every even port of the range once, then give up.
  const int evenPorts = (static_cast<int>(maxUDP_) - static_cast<int>(minUDP_)) / 2 + 1;
  // A random start, then upwards from it like the counter.
  if (order_ == PortOrder::kRandom) currentPort_ = randomPort();
  // For 10000..10007 this makes 4 tries, one per even port. For 10000..10008 it makes 5, so the
  // first port tried comes round again.
  for (int tries = 0; tries < evenPorts; ++tries) {
    // The first random try takes the start port as it stands; advancing here would skip it.
    const uint16_t port = tries == 0 && order_ == PortOrder::kRandom ? currentPort_ : advancePort();
    // The port handed out just before: only when no other is free.
    if (port == lastHanded_ && order_ == PortOrder::kRandom) continue;
    const bool free = portProbe_ ? portProbe_(port) : platform::portFreeForUdpAndTcp(port);
    if (free) {
      *out = port;
      // A port just handed out can pass the probe until it is bound. Remembering it steers the
      // random video draw in fillAnswer away from the audio port while another is free.
      lastHanded_ = port;
      return 0;
    }
    CM_TRACE(medialog::kTraceWarning, "media port %u is in use, skipped",
             static_cast<unsigned>(port));
  }
  // The loop passed over lastHanded_ without probing it, so it gets its turn here. The range test
  // rejects a port from outside the current range, such as the initial 0 when the minimum is
  // 10000.
  if (order_ == PortOrder::kRandom && lastHanded_ >= minUDP_ && lastHanded_ < maxUDP_ &&
      (portProbe_ ? portProbe_(lastHanded_) : platform::portFreeForUdpAndTcp(lastHanded_))) {
    *out = lastHanded_;
    return 0;
  }
  CM_TRACE(medialog::kTraceError, "no free media port in %u..%u", static_cast<unsigned>(minUDP_),
           static_cast<unsigned>(maxUDP_));
  return -1;
}

uint16_t MediaNegotiator::randomPort() {
  // The even ports the counter runs through: minUDP_, minUDP_ + 2, ... below
  // maxUDP_.
  const uint32_t evenPorts = (static_cast<uint32_t>(maxUDP_) - minUDP_ - 1) / 2 + 1;
  for (;;) {
    // For 10000..20000 there are 5000 even ports, so the index runs 0..4999 and the port
    // 10000..19998.
    const uint32_t index = static_cast<uint32_t>(random_()) % evenPorts;
    const uint16_t port = static_cast<uint16_t>(minUDP_ + 2 * index);
    // A repeat of the last port is drawn again; with a single port that would never end, hence the
    // second test.
    if (port != lastHanded_ || evenPorts == 1) return port;
  }
}

uint16_t MediaNegotiator::advancePort() {
  // Both tests are kept in int so that a counter near 65535 cannot wrap.
  int cur = currentPort_;
  // With a maximum of 10007 or 10008, 10006 wraps to the minimum, because the maximum itself is
  // not handed out.
  if (cur + 1 < maxUDP_ && cur + 2 < maxUDP_) {
    currentPort_ = static_cast<uint16_t>(cur + 2);
  } else {
    currentPort_ = minUDP_;
  }
  return currentPort_;
}

// Writes the outputs only for a known type; on -1 the caller's values stay.
int MediaNegotiator::sizeOfType(int sizeType, int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  switch (sizeType) {
    case 3:
      w = 1920;
      h = 1080;
      break;
    case 12:
      w = 1280;
      h = 720;
      break;
    case 14:
      w = 176;
      h = 144;
      break;
    case 15:
      w = 352;
      h = 288;
      break;
    case 16:
    case 17:
      w = 704;
      h = 576;
      break;
    case 18:
      w = 1408;
      h = 1152;
      break;
    default: CM_TRACE(medialog::kTraceWarning, "invalid sizeType = %d", sizeType); return -1;
  }
  *width = w;
  *height = h;
  return 0;
}

bool MediaNegotiator::inSubnet(const char* ipAddr, const char* mask, uint32_t addr) {
  if (ipAddr == nullptr || ipAddr[0] == '\0' || mask == nullptr) return false;
  uint32_t ip = 0;
  uint32_t m = 0;
  if (!parseIpv4(ipAddr, kNetAddrSize, &ip)) return false;
  // A zero mask would match every address, so it is refused.
  if (!parseIpv4(mask, kNetAddrSize, &m) || m == 0) return false;
  return (ip & m) == (addr & m);
}

// Only writes a trace line for the first enabled entry that matches; the answer's address does not
// depend on it.
void MediaNegotiator::traceSenderSubnet(const MediaDesp* offer) const {
  if (offer == nullptr) return;
  uint32_t addr = offer->videoDesp.ipinfo.addr;
  for (size_t i = 0; i < kMediaNetEntries; ++i) {
    const MediaNetEntry& e = net_[i];
    if (e.enabled == 0 || !inSubnet(e.ipAddr, e.mask, addr)) continue;
    CM_TRACE(medialog::kTraceDebug, "pcclient 0x%x in %.*s subnet use ethno:%d (%.*s,%.*s) now",
             addr, boundedLen(e.name, sizeof(e.name)), e.name, static_cast<int>(i),
             boundedLen(e.ipAddr, sizeof(e.ipAddr)), e.ipAddr, boundedLen(e.mask, sizeof(e.mask)),
             e.mask);
    return;
  }
}

int MediaNegotiator::fillAnswer(MediaDesp* answer, bool withVideo, const MediaDesp* offer) {
  answerAddress_ = 0;
  if (nextPort(&audioPort_) != 0) {
    audioPort_ = static_cast<uint16_t>(maxUDP_ + 1);
    CM_TRACE(medialog::kTraceError, "get audio port failed");
  }
  if (withVideo && nextPort(&videoPort_) != 0) {
    videoPort_ = static_cast<uint16_t>(maxUDP_ + 1);
    CM_TRACE(medialog::kTraceWarning, "get video port failed");
  }
  // With a maximum of 20000 a failed draw has left 20001 here, which ends the call before any
  // answer field is written.
  if (audioPort_ > maxUDP_) {
    CM_TRACE(medialog::kTraceError, "get audio sdp info failed");
    return -1;
  }
  // The offer's dynamic payload types, where it names them, else our own.
  const ChannelPayloadTypes offered =
      offer != nullptr ? channelPayloadTypes(*offer)
                       : ChannelPayloadTypes{kDefaultVideoPayloadType, kDefaultAudioPayloadType};
  const bool offeredVideo = offer != nullptr && isDynamicPayloadType(offer->videoDesp.payloadType);
  // Audio counts as offered only when it differs from our default; otherwise the table's payload
  // type 0 is answered.
  const bool offeredAudio = offered.audio != kDefaultAudioPayloadType;
  if (offeredVideo || offeredAudio) {
    CM_TRACE(medialog::kTraceDebug, "answer takes the offer's payload types video:%d audio:%d",
             offered.video, offered.audio);
  }
  const MediaFormat& af = audioFormats_[0];
  answer->audioDesp.codecType = af.codecType;
  answer->audioDesp.payloadType = offeredAudio ? offered.audio : af.payloadType;
  answer->audioDesp.ipinfo.addr = answerAddress_;
  answer->audioDesp.ipinfo.port = audioPort_;
  if (!withVideo) return 0;

  const MediaFormat& vf = videoFormats_[0];
  int32_t width = 0;
  int32_t height = 0;
  // Checked before any video field is written, so the caller's videoDesp stays whole and the audio
  // answer still returns 0.
  if (videoPort_ > maxUDP_ || sizeOfType(vf.sizeType, &width, &height) != 0) {
    CM_TRACE(medialog::kTraceWarning, "get video sdp info failed");
    return 0;
  }
  answer->videoDesp.codecType = vf.codecType;
  answer->videoDesp.payloadType = offeredVideo ? offered.video : vf.payloadType;
  answer->videoDesp.frameRate = vf.frameRate;
  answer->videoDesp.ipinfo.addr = answerAddress_;
  answer->videoDesp.ipinfo.port = videoPort_;
  answer->videoDesp.width = width;
  answer->videoDesp.height = height;
  return 0;
}

int MediaNegotiator::getOffer(int mediaType, MediaDesp* answer, const MediaDesp* offer) {
  if (answer == nullptr) {
    CM_TRACE(medialog::kTraceError, "NULL pointer");
    return -1;
  }
  CM_TRACE(medialog::kTraceDebug, "mediaType = %d", mediaType);
  switch (mediaType) {
    case kMediaDespVideo:
    case kMediaDespAudioVideo: traceSenderSubnet(offer); return fillAnswer(answer, true, offer);
    case kMediaDespLive: {
      // Live mode is answered like audio and video, with the answer address
      // 0 (receive on every interface) as for every other type.
      traceSenderSubnet(offer);
      int r = fillAnswer(answer, true, offer);
      CM_TRACE(medialog::kTraceDebug, "RIMO_LIVE audioPort:%d videoPort:%d", audioPort_,
               videoPort_);
      return r;
    }
    case kMediaDespAudio: return fillAnswer(answer, false, offer);
    // Draws no port and leaves the answer as passed in, as do types reaching the default, such as
    // kMediaDespUrl. A return of 0 therefore does not prove that ports were filled in.
    case kMediaDespNoPorts: return 0;
    default: CM_TRACE(medialog::kTraceWarning, "getOffer not correct media type"); return 0;
  }
}

bool NegotiatorHolder::start(const MediaConfig* cfg) {
  // Pointers obtained earlier from negotiator() dangle after this, so users must fetch it again.
  delete sdp_;
  sdp_ = new MediaNegotiator();
  sdp_->init(cfg);
  return true;
}

void NegotiatorHolder::stop() {
  delete sdp_;
  // Cleared so that a second stop, or the destructor's, deletes null, which does nothing.
  sdp_ = nullptr;
}

}  // namespace cm
