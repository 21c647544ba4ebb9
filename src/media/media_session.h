// The media session of one open channel. It owns the channel's whole receive
// pipeline:
//
//   UDP session(s) / TCP media session(s)
//        |  by RTP payload type (96, 37, 0) or TCP media type (0, 1)
//        v
//   H.264 stream ---\                                  /--> onVideo
//                    +--> jitter buffer --> render filter
//   AAC stream -----/                                  \--> onAudio (PCM)
//   cursor stream --> this session's cursor listener (traced)
//
// It announces the channel to the application (onStart after a successful
// set-up) and ends it (onStop from
// closeSession). Key-frame requests reach the control side through the
// listener.
//
// Every receive port takes media from the sender only (the address of the
// control connection, see MediaSourceFilter), unless "media_source" is
// "any". A channel that has received no media packet "media_start_timeout_ms"
// after its set-up, or none for "media_idle_timeout_ms" since the last one,
// reports itself no longer alive: the agent's periodic check then ends it as
// a hang-up would. Time is read from the environment's tick source. Everything runs on the IO
// thread (checked in debug builds); no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "core/callback_registry.h"
#include "core/thread_checker.h"
#include "media/base_media_session.h"
#include "media/base_stream.h"
#include "media/channel_setup.h"
#include "media/channel_stats.h"
#include "media/cursor_stream.h"
#include "media/media_session_env.h"
#include "media/media_session_listener.h"
#include "media/media_source_filter.h"

namespace cm {

class JitterBuffer;
class AacRtpStream;
class H264RtpStream;
class TcpMediaSession;
class RenderFilter;
class UdpSession;

class MediaSession : public BaseMediaSession, public CursorEventListener, public IStreamOwner {
 public:
  // Reorder depths of the receive paths.
  static constexpr int kMediaReorderDepth = 10;
  static constexpr int kCursorReorderDepth = 1;
  // Media types of TCP frames.
  static constexpr int kTcpMediaVideo = 0;
  static constexpr int kTcpMediaAudio = 1;

  MediaSession(int id, MediaSessionListener* listener, const MediaSessionEnv& env);
  ~MediaSession() override;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // One endpoint per medium that has a transport, UDP or TCP (audio may
  // share the video's UDP endpoint). 0, -1 (UDP endpoint), -4
  // (AAC), -6 (H.264), -7 (cursor, TCP video), -8 (TCP audio).
  int setup(const ChannelSetup& setup) override;
  // The streams need nothing beyond their set-up: returns 0.
  int open() override;
  // Releases the endpoints, stops the jitter buffer, closes the streams and
  // calls onStop (once). Returns 0.
  int closeSession() override;
  void control(int command, int value) override;
  void enableJitterBuffer(bool flag) override;
  // False once the channel has waited too long for its first media packet
  // or since its last one (traced once as a WARNING).
  bool isAlive() override;
  std::shared_ptr<ChannelStats> stats() const override { return stats_; }

  // TCP media frames: type 0 to the H.264 stream, 1 to the AAC stream.
  void routeMedia(int mediaType, uint8_t* packet, uint32_t length);

  // CursorEventListener
  void onCursorNoImage() override;
  void onCursorPosition(int x, int y) override;
  void onCursorShape(const uint8_t* image, int size) override;

  // IStreamOwner
  int sessionId() const override { return id_; }
  MediaSessionListener* listener() const override { return listener_; }
  ChannelStats* channelStats() const override { return stats_.get(); }
  platform::TickSource* ticks() const override { return env_.ticks; }

  bool jitterBufferFlag() const { return jitterBufferOn_; }
  bool started() const { return started_; }
  JitterBuffer* jitterBuffer() const { return jitterBuffer_.get(); }
  UdpSession* udpSessionVideo() const { return udpVideoSession_; }
  UdpSession* udpSessionAudio() const { return udpAudioSession_; }
  UdpSession* udpSessionCursor() const { return udpCursorSession_; }
  TcpMediaSession* tcpVideoSession() const { return tcpVideoSession_.get(); }
  TcpMediaSession* tcpAudioSession() const { return tcpAudioSession_.get(); }

  // The thread the session runs on (bound at its first entry).
  ThreadChecker& threadChecker() { return thread_; }

 private:
  // Tells the application the channel is up; `address` is the dotted text of
  // its video receive address.
  void announceStart(const char* address);
  void releaseEndpoints();
  void startJitterBuffer();
  // The video and audio receive endpoints (UDP or TCP, audio perhaps on the
  // video's port) and the cursor's; 0 or the set-up's failure code.
  int openMediaEndpoints(const ChannelSetup& setup);
  int openCursorEndpoint(const ChannelSetup& setup);
  void openTcpSession(std::unique_ptr<TcpMediaSession>* slot, uint16_t port, int mediaType);
  // A UDP endpoint at `address`:`port` whose payload type `pt` goes to
  // `stream` (counted in `figures` when given); null when it cannot be had.
  UdpSession* openUdpSession(uint32_t address, const MediumSetup& medium, BaseStream* stream,
                             int reorderDepth, RtpReceiveStats* figures);
  // Adds `medium`'s stream to an endpoint another medium opened.
  void shareUdpSession(UdpSession* session, const MediumSetup& medium, BaseStream* stream,
                       RtpReceiveStats* figures);
  // Counts a TCP media frame's packet; false when it is not an RTP packet.
  bool countTcpPacket(int mediaType, const uint8_t* packet, uint32_t length);

  // What every receive port of this channel is given.
  MediaSourcePolicy sourcePolicy();
  void startMediaClock();
  uint32_t nowMs() const;

  int32_t id_;
  MediaSessionListener* listener_;  // not owned
  // Written on the IO thread, read by the statistics query on any thread.
  std::shared_ptr<ChannelStats> stats_ = std::make_shared<ChannelStats>();
  // The environment's callbacks, or a registry that calls nothing.
  const CallbackRegistry& callbacks() const {
    return env_.callbacks != nullptr ? *env_.callbacks : noCallbacks();
  }

  const MediaSessionEnv env_;
  ThreadChecker thread_;
  // The pipeline, declared so that it is destroyed from the entry side on:
  // the H.264 and AAC streams, the jitter buffer (which cancels its timer),
  // the cursor stream, the render filter. The endpoints that feed it go
  // first (the destructor releases them).
  std::unique_ptr<RenderFilter> renderFilter_;
  std::unique_ptr<CursorStream> cursorStream_;
  std::unique_ptr<JitterBuffer> jitterBuffer_;
  std::unique_ptr<AacRtpStream> aacStream_;
  std::unique_ptr<H264RtpStream> h264Stream_;
  // Owned by env_.udpSessions, which created them.
  UdpSession* udpVideoSession_ = nullptr;
  UdpSession* udpAudioSession_ = nullptr;
  UdpSession* udpCursorSession_ = nullptr;
  std::unique_ptr<TcpMediaSession> tcpVideoSession_;
  std::unique_ptr<TcpMediaSession> tcpAudioSession_;
  bool jitterBufferOn_ = true;
  bool started_ = false;  // onStart given, onStop still owed
  bool closed_ = false;
  // Media timeouts: read at set-up; tick of the set-up or of the check that
  // last saw the packet count grow.
  MediaLimits mediaLimits_;
  bool mediaClockRunning_ = false;
  bool gotMedia_ = false;
  uint64_t packetsSeen_ = 0;
  uint32_t lastMediaMs_ = 0;
};

}  // namespace cm
