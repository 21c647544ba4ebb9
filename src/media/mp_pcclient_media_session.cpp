/*
 * Runs one channel's receive side for two kinds of set-up, one from a pair of media descriptions
 * and one from Pravik2 stream parameters. The first puts video and audio on a single UDP port and
 * adds a cursor port; the second gives each medium its own UDP or TCP endpoint and opens none for
 * the cursor. Both end by starting the media clock and announcing the channel. Packets then pass
 * through a stream, the jitter buffer and the render filter, while shared counters feed the
 * liveness check. Closing takes this chain down from the network end.
 */
#include "media/mp_pcclient_media_session.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/callback_registry.h"
#include "media/aac_rtp_stream.h"
#include "media/h264_rtp_stream.h"
#include "media/jitter_buffer.h"
#include "media/pravik_media_tcp_session.h"
#include "media/render_filter.h"
#include "media/rtp_header.h"
#include "media/udp_session.h"
#include "platform/socket_util.h"
#include "trace/trace.h"

namespace cm {

namespace {

constexpr int kSetupEndpointFailed = -1;
constexpr int kSetupAacFailed = -4;
constexpr int kSetupH264Failed = -6;
// The same value as the TCP video failure. Within one set-up it stays unambiguous, because the
// cursor step belongs to the media description path and the TCP step to the Pravik2 path.
constexpr int kSetupCursorFailed = -7;
constexpr int kSetupTcpVideoFailed = -7;
constexpr int kSetupTcpAudioFailed = -8;

// A Pravik2 channel listens on every interface.
constexpr char kAnyAddressText[] = "0.0.0.0";

// Player modes of a Pravik2 set-up.
constexpr int kPlayerModeDirect = 0;
constexpr int kPlayerModeBuffered = 1;
// Switches buffering on just as mode 1 does; the jitter buffer still receives the number 2 itself
// through setPlayerMode().
constexpr int kPlayerModeBufferedAlt = 2;

// The control commands a session knows.
constexpr int kControlCommands[] = {0, 1, 3, 4};

// Keeps the low 16 bits, so an out-of-range value wraps instead of being rejected: 70000 becomes
// 4464 and -1 becomes 65535. The error traces print the full number.
uint16_t port16(int32_t port) { return static_cast<uint16_t>(port & 0xFFFF); }

}  // namespace

MPPCClientMediaSession::MPPCClientMediaSession(int channelId, BaseMediaSessionListener* listener,
                                               const MediaSessionEnv& env)
    : id(channelId), mListener(listener), env_(env) {
  // Created with a null sink, as the jitter buffer it feeds comes next; the setSink() call further
  // down connects the two.
  mAacStream = std::make_unique<PcClientAACRtpStream>(this, nullptr);
  // The cast comes first so that the product is computed in 64 bits; 500 ms gives 500,000 us.
  const int64_t maxAudioSpanUs = static_cast<int64_t>(env_.jitterBufferMs) * 1000;
  mJitterBuf =
      std::make_unique<MPPCClientSessionJitterBuf>(this, maxAudioSpanUs, env_.timers, env_.ticks);
  mRenderFilter = std::make_unique<RenderFilter>(this, &callbacks());
  mAacStream->setSink(mJitterBuf.get());
  mJitterBuf->setSink(0, 0, mRenderFilter.get());
  mH264Stream = std::make_unique<PcClientH264RtpStream>(this, mJitterBuf.get());
  // Without settings, or with the option off, the stream keeps its own default for video that
  // follows a loss.
  if (env_.settings != nullptr && env_.settings->snapshot().deliverVideoAfterLoss) {
    mH264Stream->setVideoAfterLoss(VideoAfterLoss::kDeliver);
  }
  // Copied at construction: the timeouts and the sender rule stay fixed for the life of the
  // session.
  if (env_.settings != nullptr) mediaLimits_ = env_.settings->mediaLimits();
  mCursorStream = std::make_unique<MicrosoftCursorStream>(this, this);
  mJitterBufferFlag = true;
  CM_TRACE(medialog::kTraceDebug, "cm id:%d ", id);
}

// Sends no onStop. The owner calls closeSession() beforehand when the application has been told of
// the start.
MPPCClientMediaSession::~MPPCClientMediaSession() {
  CM_DCHECK_RUN_ON(&thread_);
  // Endpoints first: nothing may deliver into a stream or filter being freed.
  // The members then go in the order their declaration gives.
  releaseEndpoints();
}

uint32_t MPPCClientMediaSession::nowMs() const {
  return env_.ticks != nullptr ? env_.ticks->nowMs() : platform::tickCountMs();
}

// Builds a fresh policy for each endpoint from the control address known at that moment, so the
// address must be set before dispatchSetup(). The endpoints hold a plain pointer to the statistics
// and are therefore released before the members are destroyed.
MediaSourcePolicy MPPCClientMediaSession::sourcePolicy() {
  MediaSourcePolicy policy;
  policy.senderOnly = mediaLimits_.senderOnly;
  in_addr a{};
  // The control connection's address; unknown, nothing is taken.
  if (::inet_pton(AF_INET, ipAddr(), &a) == 1) policy.sender = ntohl(a.s_addr);
  policy.stats = stats_.get();
  policy.ticks = env_.ticks;
  return policy;
}

// Called at the end of a successful set-up, so time spent opening ports does not use up the start
// timeout.
void MPPCClientMediaSession::startMediaClock() {
  mediaClockRunning_ = true;
  gotMedia_ = false;
  packetsSeen_ = 0;
  lastMediaMs_ = nowMs();
}

// Detects media by a change in the summed video and audio counts since the last call, so precision
// depends on how often it is called. Cursor packets are not in the sum and do not keep a channel
// alive.
bool MPPCClientMediaSession::isAlive() {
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
  // The unsigned difference stays right when the tick counter wraps: 0xFFFFFFF0 to 0x00000010 is
  // 32 ms. A gap equal to the limit already counts as expired.
  if (now - lastMediaMs_ < limit) return true;
  // With the clock stopped, later calls return true, so the caller has to act on this one false
  // result.
  mediaClockRunning_ = false;  // reported once; the agent ends the channel
  CM_TRACE(medialog::kTraceWarning,
           gotMedia_ ? "channel %d ended: no media packet for %u ms"
                     : "channel %d ended: no media packet within %u ms of its set-up",
           id, static_cast<unsigned>(limit));
  return false;
}

void MPPCClientMediaSession::startJitterBuffer() {
  mJitterBuf->statsEnabled = true;
  mJitterBuf->isPendingEnable = true;
  mJitterBuf->enable();
}

// Set-up from media descriptions: addresses and ports come from the local one, and the jitter
// buffer choice from the remote one. An error return leaves the endpoints opened so far to
// closeSession() or the destructor.
int MPPCClientMediaSession::dispatchSetup(const MediaDesp& local, const MediaDesp& remote) {
  CM_DCHECK_RUN_ON(&thread_);
  startJitterBuffer();
  UdpSessionManager* udp = env_.udpSessions;

  const uint32_t videoAddr = local.videoDesp.ipinfo.addr;
  const int videoPort = local.videoDesp.ipinfo.port;
  const int audioPort = local.audioDesp.ipinfo.port;

  mUdpSessionVideo = udp != nullptr ? udp->createUdpSession(0, port16(videoPort)) : nullptr;
  if (mUdpSessionVideo == nullptr) {
    CM_TRACE(medialog::kTraceError, "Fail to createUdpSession addr(0x%x:%d)", videoAddr, videoPort);
    return kSetupEndpointFailed;
  }
  // Audio and video of a Pellor call share the video port, on the payload
  // types of the answer (the offer's own dynamic types, or 96 and 37).
  const ChannelPayloadTypes pt = channelPayloadTypes(local);
  CM_TRACE(medialog::kTraceDebug, "channel payload types video:%d audio:%d sessionId:%d", pt.video,
           pt.audio, id);
  // Both streams hang on one endpoint and are told apart by payload type. They are registered
  // before the channel() lookups below, whose results are used without a null check.
  mUdpSessionVideo->registerStream(pt.video, mH264Stream.get(), kMediaReorderDepth);
  mUdpSessionVideo->registerStream(pt.audio, mAacStream.get(), kMediaReorderDepth);
  mUdpSessionVideo->channel(pt.video)->setStats(&stats_->video);
  mUdpSessionVideo->channel(pt.audio)->setStats(&stats_->audio);
  mUdpSessionVideo->setStats(stats_.get(), &stats_->video);
  mUdpSessionVideo->setSourcePolicy(sourcePolicy());
  stats_->setTransports(MediaTransport::kUdp, MediaTransport::kUdp);
  stats_->setControlAddress(ipAddr());
  if (mAacStream->dispatchSetup(local, remote) != 0) return kSetupAacFailed;
  if (mH264Stream->dispatchSetup(local, remote) != 0) return kSetupH264Failed;

  // Audio shares the video port, which leaves the audio port number for the cursor. This endpoint
  // binds to the channel's address rather than to every interface. The manager cannot be null
  // here, because the video step would have returned already.
  mUdpSessionCursor = udp->createUdpSession(videoAddr, port16(audioPort));
  if (mUdpSessionCursor == nullptr) {
    CM_TRACE(medialog::kTraceError, "Fail to mUdpSessionCursor addr(0x%x:%d)", videoAddr,
             audioPort);
    return kSetupEndpointFailed;
  }
  mUdpSessionCursor->registerStream(kCursorPayloadType, mCursorStream.get(), kCursorReorderDepth);
  mUdpSessionCursor->setSourcePolicy(sourcePolicy());
  if (mCursorStream->dispatchSetup(local, remote) != 0) return kSetupCursorFailed;

  // A zero stream direction in the remote description turns buffering off; any other value leaves
  // it on in a new session.
  enableJitterBuffer(remote.videoDesp.streamDir != 0);

  char address[platform::kIpv4TextSize];
  platform::formatIpv4(videoAddr, address, sizeof(address));
  startMediaClock();
  announceStart(address);
  return 0;
}

void MPPCClientMediaSession::openTcpSession(std::unique_ptr<PravikMediaTcpSession>* slot, int port,
                                            int mediaType) {
  *slot = std::make_unique<PravikMediaTcpSession>(port16(port), mediaType, env_.ioThread);
  (*slot)->setSourcePolicy(sourcePolicy());
  (*slot)->setDataCallback(
      [this](int type, uint8_t* packet, uint32_t length) { routeMedia(type, packet, length); });
}

// Set-up from Pravik2 parameters: the answer supplies transports and ports, and the setup supplies
// the player mode. Each medium chooses its transport on its own, so video over TCP with audio over
// UDP is a valid mix.
int MPPCClientMediaSession::dispatchSetup(const Pravik2StreamParams& answer,
                                          const Pravik2StreamParams& setup) {
  CM_DCHECK_RUN_ON(&thread_);
  startJitterBuffer();
  UdpSessionManager* udp = env_.udpSessions;

  // Zero selects UDP and any other value TCP. The TCP session is only built here; it opens further
  // down, once the streams are set up.
  if (answer.videoTransport != 0) {
    openTcpSession(&mTcpVideoSession, answer.videoPort, kTcpMediaVideo);
  } else {
    mUdpSessionVideo =
        udp != nullptr ? udp->createUdpSession(0, port16(answer.videoPort)) : nullptr;
    if (mUdpSessionVideo == nullptr) {
      CM_TRACE(medialog::kTraceError, "Fail to createUdpSession addr(0:%d)", answer.videoPort);
      return kSetupEndpointFailed;
    }
    // This path uses fixed payload types, whereas the other set-up takes them from the media
    // description.
    mUdpSessionVideo->registerStream(kH264PayloadType, mH264Stream.get(), kMediaReorderDepth);
    mUdpSessionVideo->channel(kH264PayloadType)->setStats(&stats_->video);
    mUdpSessionVideo->setStats(stats_.get(), &stats_->video);
    mUdpSessionVideo->setSourcePolicy(sourcePolicy());
  }
  if (answer.audioTransport != 0) {
    openTcpSession(&mTcpAudioSession, answer.audioPort, kTcpMediaAudio);
  } else {
    mUdpSessionAudio =
        udp != nullptr ? udp->createUdpSession(0, port16(answer.audioPort)) : nullptr;
    if (mUdpSessionAudio == nullptr) {
      CM_TRACE(medialog::kTraceError, "Fail to createUdpSession addr(0:%d)", answer.audioPort);
      return kSetupEndpointFailed;
    }
    mUdpSessionAudio->registerStream(kAacPayloadType, mAacStream.get(), kMediaReorderDepth);
    mUdpSessionAudio->channel(kAacPayloadType)->setStats(&stats_->audio);
    mUdpSessionAudio->setStats(stats_.get(), &stats_->audio);
    mUdpSessionAudio->setSourcePolicy(sourcePolicy());
  }
  stats_->setTransports(answer.videoTransport != 0 ? MediaTransport::kTcp : MediaTransport::kUdp,
                        answer.audioTransport != 0 ? MediaTransport::kTcp : MediaTransport::kUdp);
  stats_->setControlAddress(ipAddr());

  const int mode = setup.playerMode;
  // A mode other than 0, 1 or 2 leaves the buffering flag as it was, yet the number is still
  // passed to the jitter buffer below.
  if (mode == kPlayerModeDirect) {
    enableJitterBuffer(false);
  } else if (mode == kPlayerModeBuffered || mode == kPlayerModeBufferedAlt) {
    enableJitterBuffer(true);
  }
  mJitterBuf->setPlayerMode(mode);

  if (mAacStream->setup() != 0) return kSetupAacFailed;
  if (mH264Stream->setupDepacketizer() != 0) return kSetupH264Failed;
  if (mTcpVideoSession != nullptr && !mTcpVideoSession->open()) {
    CM_TRACE(medialog::kTraceError, "mTcpVideoSession open failed");
    return kSetupTcpVideoFailed;
  }
  if (mTcpAudioSession != nullptr && !mTcpAudioSession->open()) {
    CM_TRACE(medialog::kTraceError, "mTcpAudioSession open failed");
    return kSetupTcpAudioFailed;
  }
  // There is no media description on this path, so the null makes open() use a zeroed one.
  open(nullptr);
  startMediaClock();
  announceStart(kAnyAddressText);
  return 0;
}

void MPPCClientMediaSession::announceStart(const char* address) {
  started_ = true;
  callbacks().onStart(id, address);
}

// Counts one frame for its medium, as well-formed or malformed, and notes the peer's address while
// the TCP connection still exists. An unknown type touches no counter.
bool MPPCClientMediaSession::countTcpPacket(int mediaType, const uint8_t* packet, uint32_t length) {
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
  // The conditional names one of the two members by reference, so get() only borrows and the
  // owning pointer stays where it is.
  PravikMediaTcpSession* tcp =
      (mediaType == kTcpMediaVideo ? mTcpVideoSession : mTcpAudioSession).get();
  if (tcp != nullptr && tcp->connection() != nullptr) {
    stats_->noteMediaSource(tcp->connection()->remoteAddress().get_ip_address());
  }
  return true;
}

// Entered from the TCP sessions' data callback, which captures this; releaseEndpoints() must
// therefore close them before the streams are freed.
void MPPCClientMediaSession::routeMedia(int mediaType, uint8_t* packet, uint32_t length) {
  CM_DCHECK_RUN_ON(&thread_);
  countTcpPacket(mediaType, packet, length);
  const int len = static_cast<int>(length);
  if (mediaType == kTcpMediaVideo) {
    mH264Stream->dispatchDecData(packet, len);
  } else if (mediaType == kTcpMediaAudio) {
    mAacStream->dispatchDecData(packet, len);
  }
}

int MPPCClientMediaSession::open(const MediaDesp* desp) {
  CM_DCHECK_RUN_ON(&thread_);
  MediaDesp none;
  if (desp == nullptr) {
    // Clears the structure only when it stands in for a missing description; otherwise it stays
    // uninitialised and unread.
    std::memset(&none, 0, sizeof(none));
    desp = &none;
  }
  mAacStream->open(*desp);
  mCursorStream->open(*desp);
  // The H.264 stream's result is the one the caller gets.
  return mH264Stream->open(*desp);
}

// UDP sessions go back to the manager that owns them, while TCP sessions are owned here and are
// closed before being freed. Emptied slots make a repeated call harmless.
void MPPCClientMediaSession::releaseEndpoints() {
  for (UdpSession** s : {&mUdpSessionVideo, &mUdpSessionAudio, &mUdpSessionCursor}) {
    if (*s == nullptr) continue;
    env_.udpSessions->destroySession(*s);  // the manager that created it
    *s = nullptr;
  }
  for (std::unique_ptr<PravikMediaTcpSession>* t : {&mTcpVideoSession, &mTcpAudioSession}) {
    if (!*t) continue;
    (*t)->close();
    t->reset();
  }
}

// The endpoints go first so that no packet reaches a stream that is being closed. A session that
// was never announced is closed without an onStop.
int MPPCClientMediaSession::closeSession() {
  CM_DCHECK_RUN_ON(&thread_);
  if (closed_) return 0;
  closed_ = true;
  releaseEndpoints();
  mJitterBuf->isPendingEnable = false;
  mJitterBuf->disable();
  mAacStream->close();
  mH264Stream->close();
  mCursorStream->close();
  if (started_) {
    // Reset ahead of the callback so that a handler asking for the state already finds the session
    // stopped.
    started_ = false;
    callbacks().onStop(id);
  }
  return 0;
}

void MPPCClientMediaSession::enableJitterBuffer(bool flag) {
  CM_DCHECK_RUN_ON(&thread_);
  // The flag mirrors isPendingEnable, which startJitterBuffer() sets to true. Code that changes
  // one without the other would make this comparison skip a needed switch.
  if (flag != mJitterBufferFlag) {
    mJitterBuf->isPendingEnable = flag;
    if (flag) {
      CM_TRACE(medialog::kTraceDebug,
               "MPPCClientSessionJitterBuf::isPendingEnable true sessionId:%d", id);
    } else {
      CM_TRACE(medialog::kTraceDebug,
               "MPPCClientSessionJitterBuf::isPendingEnable false sessionId:%d", id);
    }
    mJitterBufferFlag = flag;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "enableJitterBuffer flag:%d sessionID:%d", flag ? 1 : 0, id);
}

void MPPCClientMediaSession::control(int command, int value) {
  CM_DCHECK_RUN_ON(&thread_);
  bool known = false;
  // Looks the command up in the table instead of testing a range, so 2 is refused although 1 and 3
  // are accepted.
  for (int c : kControlCommands) known = known || c == command;
  if (!known) {
    CM_TRACE(medialog::kTraceWarning, "control invalid command:%d sessionId:%d", command, id);
    return;
  }
  // No control channel takes the commands: they are traced.
  CM_TRACE(medialog::kTraceDebug, "control without channel command:%d value:%d sessionId:%d",
           command, value, id);
}

// The cursor events are traced as they reach the session and handed to the
// application's pointer callbacks (only while the channel is announced:
// between onStart and onStop).
void MPPCClientMediaSession::onCursorNoImage() {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor no image sessionId:%d", id);
  if (started_) callbacks().onCursorHidden(id);
}

void MPPCClientMediaSession::onCursorPosition(int x, int y) {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor position x:%d y:%d sessionId:%d", x, y, id);
  if (started_) callbacks().onCursorPosition(id, x, y);
}

void MPPCClientMediaSession::onCursorShape(const uint8_t* image, int size) {
  CM_TRACE(medialog::kTraceDebugInfo, "cursor shape of %d bytes sessionId:%d", size, id);
  // The image pointer is handed on as received; no copy is made here.
  if (started_) callbacks().onCursorImage(id, image, size);
}

}  // namespace cm
