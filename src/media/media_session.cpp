/*
 * Builds and runs the receive side of one channel: the constructor chains the streams, jitter
 * buffer and render filter, and setup() then opens the network endpoints that feed them. UDP
 * endpoints deliver to a stream by payload type, while TCP frames come back through routeMedia(),
 * which counts them and passes them to the matching stream. Both paths use the same statistics,
 * and isAlive() compares those counts between calls to notice that media has stopped.
 * closeSession() releases the endpoints before it stops what they feed, and a closed session is
 * not reopened.
 */
#include "media/media_session.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/callback_registry.h"
#include "media/aac_rtp_stream.h"
#include "media/h264_rtp_stream.h"
#include "media/jitter_buffer.h"
#include "media/render_filter.h"
#include "media/rtp_header.h"
#include "media/tcp_media_session.h"
#include "media/udp_session.h"
#include "platform/socket_util.h"
#include "trace/trace.h"

namespace cm {

namespace {

constexpr int kSetupEndpointFailed = -1;
constexpr int kSetupAacFailed = -4;
constexpr int kSetupH264Failed = -6;
// Shares its value with the TCP video failure below, so -7 alone does not tell a caller which of
// the two steps failed.
constexpr int kSetupCursorFailed = -7;
constexpr int kSetupTcpVideoFailed = -7;
constexpr int kSetupTcpAudioFailed = -8;

// The control commands a session knows.
constexpr int kControlCommands[] = {0, 1, 3, 4};

}  // namespace

MediaSession::MediaSession(int channelId, MediaSessionListener* listener,
                           const MediaSessionEnv& env)
    : id_(channelId), listener_(listener), env_(env) {
  // The AAC stream starts without a sink because the jitter buffer does not exist yet; setSink()
  // below fills the gap before any endpoint can deliver.
  aacStream_ = std::make_unique<AacRtpStream>(this, nullptr);
  // Widened before the multiplication, as a 32-bit product would overflow above 2,147,483 ms. A
  // setting of 200 ms gives 200,000 us.
  const int64_t maxAudioSpanUs = static_cast<int64_t>(env_.jitterBufferMs) * 1000;
  jitterBuffer_ = std::make_unique<JitterBuffer>(this, maxAudioSpanUs, env_.timers, env_.ticks);
  renderFilter_ = std::make_unique<RenderFilter>(this, &callbacks());
  aacStream_->setSink(jitterBuffer_.get());
  jitterBuffer_->setSink(0, 0, renderFilter_.get());
  h264Stream_ = std::make_unique<H264RtpStream>(this, jitterBuffer_.get());
  if (env_.settings != nullptr && env_.settings->snapshot().deliverVideoAfterLoss) {
    h264Stream_->setVideoAfterLoss(VideoAfterLoss::kDeliver);
  }
  // The limits are taken once, here, so a settings change made later does not reach this session.
  // Without settings the defaults of MediaLimits stay.
  if (env_.settings != nullptr) mediaLimits_ = env_.settings->mediaLimits();
  cursorStream_ = std::make_unique<CursorStream>(this, this);
  jitterBufferOn_ = true;
  CM_TRACE(medialog::kTraceDebug, "cm id:%d ", id_);
}

// Does not call onStop: an announced channel needs closeSession() first if the application is to
// hear of its end.
MediaSession::~MediaSession() {
  CM_DCHECK_RUN_ON(&thread_);
  // Endpoints first: nothing may deliver into a stream or filter being freed.
  // The members then go in the order their declaration gives.
  releaseEndpoints();
}

uint32_t MediaSession::nowMs() const {
  return env_.ticks != nullptr ? env_.ticks->nowMs() : platform::tickCountMs();
}

// Runs as each endpoint is opened, so the control address has to be known before setup(). The
// policy carries a raw pointer to the statistics, which stays valid because the endpoints are
// released before stats_ goes.
MediaSourcePolicy MediaSession::sourcePolicy() {
  MediaSourcePolicy policy;
  policy.senderOnly = mediaLimits_.senderOnly;
  in_addr a{};
  // The control connection's address; unknown, nothing is taken.
  if (::inet_pton(AF_INET, ipAddr(), &a) == 1) policy.sender = ntohl(a.s_addr);
  policy.stats = stats_.get();
  policy.ticks = env_.ticks;
  return policy;
}

// Treats the moment of set-up as the last media time, so the start timeout is measured from here.
void MediaSession::startMediaClock() {
  mediaClockRunning_ = true;
  gotMedia_ = false;
  packetsSeen_ = 0;
  lastMediaMs_ = nowMs();
}

// Compares the packet total with that of the previous call, so the time kept is that of the check
// that saw growth, not of the packet itself. A session whose clock is stopped, or that is closed,
// counts as alive because it has no timeout to report.
bool MediaSession::isAlive() {
  CM_DCHECK_RUN_ON(&thread_);
  if (!mediaClockRunning_ || closed_) return true;
  const uint64_t packets = stats_->video.received() + stats_->audio.received();
  const uint32_t now = nowMs();
  if (packets != packetsSeen_) {
    packetsSeen_ = packets;
    gotMedia_ = true;
    lastMediaMs_ = now;
    return true;
  }
  const uint32_t limit = gotMedia_ ? mediaLimits_.idleTimeoutMs : mediaLimits_.startTimeoutMs;
  // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFF00 to 0x00000100 is 512
  // ms. With a limit of 5000, a gap of 4999 ms passes and one of 5000 ms ends the channel.
  if (now - lastMediaMs_ < limit) return true;
  mediaClockRunning_ = false;  // reported once; the agent ends the channel
  CM_TRACE(medialog::kTraceWarning,
           gotMedia_ ? "channel %d ended: no media packet for %u ms"
                     : "channel %d ended: no media packet within %u ms of its set-up",
           id_, static_cast<unsigned>(limit));
  return false;
}

void MediaSession::startJitterBuffer() {
  jitterBuffer_->enableStats();
  jitterBuffer_->setPendingEnable(true);
  jitterBuffer_->enable();
}

UdpSession* MediaSession::openUdpSession(uint32_t address, const MediumSetup& medium,
                                         BaseStream* stream, int reorderDepth,
                                         RtpReceiveStats* figures) {
  // A missing manager and a manager that returns no session both give null, which the caller turns
  // into its failure code.
  UdpSession* session = env_.udpSessions != nullptr
                            ? env_.udpSessions->createUdpSession(address, medium.port)
                            : nullptr;
  if (session == nullptr) return nullptr;
  session->registerStream(medium.payloadType, stream, reorderDepth);
  // The cursor passes null figures, which keeps its packets out of the video and audio counts that
  // isAlive() adds up.
  if (figures != nullptr) {
    session->channel(medium.payloadType)->setStats(figures);
    session->setStats(stats_.get(), figures);
  }
  session->setSourcePolicy(sourcePolicy());
  return session;
}

// Sets no source policy, since the endpoint got one when video opened it. udpAudioSession_ stays
// null in this case, so releaseEndpoints() destroys the shared session once.
void MediaSession::shareUdpSession(UdpSession* session, const MediumSetup& medium,
                                   BaseStream* stream, RtpReceiveStats* figures) {
  session->registerStream(medium.payloadType, stream, kMediaReorderDepth);
  session->channel(medium.payloadType)->setStats(figures);
}

void MediaSession::openTcpSession(std::unique_ptr<TcpMediaSession>* slot, uint16_t port,
                                  int mediaType) {
  *slot = std::make_unique<TcpMediaSession>(port, mediaType, env_.ioThread);
  (*slot)->setSourcePolicy(sourcePolicy());
  (*slot)->setDataCallback(
      [this](int type, uint8_t* packet, uint32_t length) { routeMedia(type, packet, length); });
}

// A failing step returns at once and leaves what was opened in place; closeSession() or the
// destructor releases it. The clock and the announcement come last, so a set-up that fails starts
// no timeout and owes no onStop.
int MediaSession::setup(const ChannelSetup& setup) {
  CM_DCHECK_RUN_ON(&thread_);
  startJitterBuffer();
  if (int rc = openMediaEndpoints(setup); rc != 0) return rc;
  CM_TRACE(medialog::kTraceDebug, "channel payload types video:%d audio:%d sessionId:%d",
           setup.video.payloadType, setup.audio.payloadType, id_);
  stats_->setTransports(setup.video.transport, setup.audio.transport);
  stats_->setControlAddress(ipAddr());
  if (aacStream_->setup(setup.audio) != 0) return kSetupAacFailed;
  if (h264Stream_->setup(setup.video) != 0) return kSetupH264Failed;
  if (int rc = openCursorEndpoint(setup); rc != 0) return rc;
  // The TCP sessions were built earlier but are opened only now, after the streams are set up, so
  // no frame arrives at a stream that is not ready.
  if (tcpVideoSession_ != nullptr && !tcpVideoSession_->open()) {
    CM_TRACE(medialog::kTraceError, "mTcpVideoSession open failed");
    return kSetupTcpVideoFailed;
  }
  if (tcpAudioSession_ != nullptr && !tcpAudioSession_->open()) {
    CM_TRACE(medialog::kTraceError, "mTcpAudioSession open failed");
    return kSetupTcpAudioFailed;
  }

  // In a new session buffering is already on, so asking for it on changes nothing here; asking for
  // it off clears the pending flag.
  if (setup.jitterBuffer != JitterBufferStart::kUnchanged) {
    enableJitterBuffer(setup.jitterBuffer == JitterBufferStart::kOn);
  }
  if (setup.playerMode) jitterBuffer_->setPlayerMode(*setup.playerMode);

  char address[platform::kIpv4TextSize];
  // The announced text is setup.address, although the video port itself is opened on address 0.
  platform::formatIpv4(setup.address, address, sizeof(address));
  startMediaClock();
  announceStart(address);
  return 0;
}

int MediaSession::openMediaEndpoints(const ChannelSetup& setup) {
  const MediumSetup& video = setup.video;
  const MediumSetup& audio = setup.audio;
  // Video and audio listen on every interface.
  if (video.transport == MediaTransport::kTcp) {
    openTcpSession(&tcpVideoSession_, video.port, kTcpMediaVideo);
  } else if (video.transport == MediaTransport::kUdp) {
    udpVideoSession_ =
        openUdpSession(0, video, h264Stream_.get(), kMediaReorderDepth, &stats_->video);
    if (udpVideoSession_ == nullptr) {
      CM_TRACE(medialog::kTraceError, "Fail to createUdpSession addr(%#x:%d)", setup.address,
               video.port);
      return kSetupEndpointFailed;
    }
  }
  // Sharing needs a UDP video endpoint. With video on TCP the request has no effect and UDP audio
  // opens a port of its own.
  const bool audioOnVideoPort = setup.audioOnVideoPort && audio.transport == MediaTransport::kUdp &&
                                udpVideoSession_ != nullptr;
  if (audio.transport == MediaTransport::kTcp) {
    openTcpSession(&tcpAudioSession_, audio.port, kTcpMediaAudio);
  } else if (audioOnVideoPort) {
    shareUdpSession(udpVideoSession_, audio, aacStream_.get(), &stats_->audio);
  } else if (audio.transport == MediaTransport::kUdp) {
    udpAudioSession_ =
        openUdpSession(0, audio, aacStream_.get(), kMediaReorderDepth, &stats_->audio);
    if (udpAudioSession_ == nullptr) {
      CM_TRACE(medialog::kTraceError, "Fail to createUdpSession addr(%#x:%d)", setup.address,
               audio.port);
      return kSetupEndpointFailed;
    }
  }
  return 0;
}

int MediaSession::openCursorEndpoint(const ChannelSetup& setup) {
  // Any other transport means the channel has no cursor endpoint, which counts as success.
  if (setup.cursor.transport != MediaTransport::kUdp) return 0;
  // The cursor port binds to the channel's address.
  udpCursorSession_ = openUdpSession(setup.address, setup.cursor, cursorStream_.get(),
                                     kCursorReorderDepth, nullptr);
  if (udpCursorSession_ == nullptr) {
    CM_TRACE(medialog::kTraceError, "Fail to mUdpSessionCursor addr(0x%x:%d)", setup.address,
             setup.cursor.port);
    return kSetupEndpointFailed;
  }
  if (cursorStream_->setup(setup.cursor) != 0) return kSetupCursorFailed;
  return 0;
}

void MediaSession::announceStart(const char* address) {
  started_ = true;
  callbacks().onStart(id_, address);
}

bool MediaSession::countTcpPacket(int mediaType, const uint8_t* packet, uint32_t length) {
  RtpReceiveStats* medium = mediaType == kTcpMediaVideo   ? &stats_->video
                            : mediaType == kTcpMediaAudio ? &stats_->audio
                                                          : nullptr;
  if (medium == nullptr) return false;
  // The parser converted the header of a frame of 12 bytes or more to host
  // order; the length check reads only bytes it leaves as they were.
  if (packet == nullptr || rtpHeaderLength(packet, length) < 0) {
    medium->onMalformed();
    return false;
  }
  medium->onPacket(rtpHostSequence(packet), rtpHostTimestamp(packet), length);
  // Both arms are lvalues of the same type, so the conditional yields a reference and get()
  // borrows the pointer without moving ownership.
  TcpMediaSession* tcp = (mediaType == kTcpMediaVideo ? tcpVideoSession_ : tcpAudioSession_).get();
  if (tcp != nullptr && tcp->connection() != nullptr) {
    stats_->noteMediaSource(tcp->connection()->remoteAddress().get_ip_address());
  }
  return true;
}

// Counting comes first, while the header is still as the parser left it; the stream then gets the
// writable buffer. A type other than 0 or 1 is neither counted nor delivered.
void MediaSession::routeMedia(int mediaType, uint8_t* packet, uint32_t length) {
  CM_DCHECK_RUN_ON(&thread_);
  countTcpPacket(mediaType, packet, length);
  const int len = static_cast<int>(length);
  if (mediaType == kTcpMediaVideo) {
    h264Stream_->dispatchDecData(packet, len);
  } else if (mediaType == kTcpMediaAudio) {
    aacStream_->dispatchDecData(packet, len);
  }
}

int MediaSession::open() {
  CM_DCHECK_RUN_ON(&thread_);
  return 0;
}

// Works on the member slots themselves and empties each one, so a second call, such as the
// destructor's after closeSession(), finds nothing to do.
void MediaSession::releaseEndpoints() {
  for (UdpSession** s : {&udpVideoSession_, &udpAudioSession_, &udpCursorSession_}) {
    if (*s == nullptr) continue;
    // A non-null session implies a manager, since openUdpSession() gets no session without one.
    env_.udpSessions->destroySession(*s);  // the manager that created it
    *s = nullptr;
  }
  for (std::unique_ptr<TcpMediaSession>* t : {&tcpVideoSession_, &tcpAudioSession_}) {
    if (!*t) continue;
    (*t)->close();
    t->reset();
  }
}

int MediaSession::closeSession() {
  CM_DCHECK_RUN_ON(&thread_);
  if (closed_) return 0;
  // Set before the teardown, so a nested call made from a callback returns at once.
  closed_ = true;
  releaseEndpoints();
  jitterBuffer_->setPendingEnable(false);
  jitterBuffer_->disable();
  aacStream_->close();
  h264Stream_->close();
  cursorStream_->close();
  if (started_) {
    // Cleared before the callback, so code running inside onStop already sees started() as false.
    started_ = false;
    callbacks().onStop(id_);
  }
  return 0;
}

void MediaSession::enableJitterBuffer(bool flag) {
  CM_DCHECK_RUN_ON(&thread_);
  // Only a change has an effect. The flag starts true to agree with the pending state
  // startJitterBuffer() sets; if the two drifted apart, a needed switch would be skipped.
  if (flag != jitterBufferOn_) {
    jitterBuffer_->setPendingEnable(flag);
    if (flag) {
      CM_TRACE(medialog::kTraceDebug,
               "MPPCClientSessionJitterBuf::isPendingEnable true sessionId:%d", id_);
    } else {
      CM_TRACE(medialog::kTraceDebug,
               "MPPCClientSessionJitterBuf::isPendingEnable false sessionId:%d", id_);
    }
    jitterBufferOn_ = flag;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "enableJitterBuffer flag:%d sessionID:%d", flag ? 1 : 0, id_);
}

void MediaSession::control(int command, int value) {
  CM_DCHECK_RUN_ON(&thread_);
  bool known = false;
  // Membership in the table decides, not a range: 2 lies between known commands and is still
  // rejected.
  for (int c : kControlCommands) known = known || c == command;
  if (!known) {
    CM_TRACE(medialog::kTraceWarning, "control invalid command:%d sessionId:%d", command, id_);
    return;
  }
  // No control channel takes the commands: they are traced.
  CM_TRACE(medialog::kTraceDebug, "control without channel command:%d value:%d sessionId:%d",
           command, value, id_);
}

// The cursor events are traced as they reach the session and handed to the
// application's pointer callbacks (only while the channel is announced:
// between onStart and onStop).
void MediaSession::onCursorNoImage() {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor no image sessionId:%d", id_);
  if (started_) callbacks().onCursorHidden(id_);
}

void MediaSession::onCursorPosition(int x, int y) {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor position x:%d y:%d sessionId:%d", x, y, id_);
  if (started_) callbacks().onCursorPosition(id_, x, y);
}

void MediaSession::onCursorShape(const uint8_t* image, int size) {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor shape of %d bytes sessionId:%d", size, id_);
  if (started_) callbacks().onCursorImage(id_, image, size);
}

}  // namespace cm
