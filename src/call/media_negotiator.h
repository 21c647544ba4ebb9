// The receiver's side of media negotiation: the network entries and UDP port
// range of the media configuration, the receiver's own audio and video
// formats, and the port draw from which every channel's receive ports come
// (Pellor answers through getOffer, Pravik2 set-ups through nextPort
// directly). Ports are drawn at random from the range, so that no one on the
// network can tell a channel's ports from the last call's. Owned by NegotiatorHolder from server
// start to server stop. IO thread (or server start/stop, before/after it serves calls); no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "call/media_desp.h"

namespace cm {

// One entry of the receiver's format tables; only entry 0 is read.
struct MediaFormat {
  int32_t mediaType;
  int32_t codecType;
  int32_t payloadType;
  int32_t frameRate;
  int32_t sizeType;
};

constexpr int kMediaFormatEntries = 14;

class MediaNegotiator {
 public:
  MediaNegotiator();

  // Copies the network entries and the port range; a range with fewer than
  // 6 ports above the minimum is replaced by 10000..20000; an odd minimum is
  // raised by one so that every port handed out is even.
  void init(const MediaConfig* cfg);

  // Draws an even port of the range at random (the one handed out just
  // before, which may not be bound yet, only when no other is free) and
  // stores it in *out; a port
  // that another socket on this host holds (another receiver, any program)
  // is skipped with a WARNING and the next even one above it tried, at most
  // once around the range. Returns 0, or -1 for a null `out` or when every
  // port is taken.
  int nextPort(uint16_t* out);

  // kRandom (the default) as above; kSequential: each port is the one after
  // the last handed out (+2, wrapping to minUDP), for tests that follow the
  // numbers.
  enum class PortOrder { kRandom, kSequential };
  void setPortOrder(PortOrder order) { order_ = order; }

  // Tells whether a port may be handed out; by default a test bind of UDP and
  // TCP. Tests put in their own.
  using PortProbe = std::function<bool(uint16_t port)>;
  void setPortProbe(PortProbe probe) { portProbe_ = std::move(probe); }

  // Fills the receiver's answer to `offer` (which may be null) for
  // `mediaType`. Returns 0, or -1 when no audio part can be produced.
  // Fields it does not fill keep what the caller put there. The answer
  // carries the offer's dynamic payload types (channelPayloadTypes), where
  // it names them, in place of the receiver's own.
  int getOffer(int mediaType, MediaDesp* answer, const MediaDesp* offer);

  // True when `addr` (host order) lies in the subnet of the dotted texts
  // `ipAddr`/`mask`. An empty address, or a mask that is empty, unparsable
  // or 0, never matches.
  static bool inSubnet(const char* ipAddr, const char* mask, uint32_t addr);

  // Picture size of a format size type; -1 (with a warning) for an unknown
  // one.
  static int sizeOfType(int sizeType, int32_t* width, int32_t* height);

  uint16_t minUDP() const { return minUDP_; }
  uint16_t maxUDP() const { return maxUDP_; }
  uint16_t currentPort() const { return currentPort_; }
  uint16_t audioPort() const { return audioPort_; }
  uint16_t videoPort() const { return videoPort_; }

 private:
  // Draws audio (and, for `withVideo`, video) ports and fills the answer;
  // the body shared by types 2, 3 and 11.
  int fillAnswer(MediaDesp* answer, bool withVideo, const MediaDesp* offer);
  void traceSenderSubnet(const MediaDesp* offer) const;
  void initMediaTypeAndCodecType();

  MediaNetEntry net_[kMediaNetEntries];
  uint32_t answerAddress_ = 0;
  uint16_t maxUDP_ = 0;
  uint16_t minUDP_ = 0;
  // One step of the counter, free or not.
  uint16_t advancePort();
  // A random even port of the range, not lastHanded_ when there is another.
  uint16_t randomPort();

  PortOrder order_ = PortOrder::kRandom;
  uint16_t lastHanded_ = 0;

  uint16_t currentPort_ = 0;
  PortProbe portProbe_;
  uint16_t audioPort_ = 0;
  uint16_t videoPort_ = 0;
  MediaFormat audioFormats_[kMediaFormatEntries];
  MediaFormat videoFormats_[kMediaFormatEntries];
  std::random_device random_;
};

// Holder of a server run's MediaNegotiator (the server owns one per run and
// hands it to its media agent); start/stop run on the application's thread
// while no call is being set up.
class NegotiatorHolder {
 public:
  NegotiatorHolder() = default;
  ~NegotiatorHolder() { stop(); }
  NegotiatorHolder(const NegotiatorHolder&) = delete;
  NegotiatorHolder& operator=(const NegotiatorHolder&) = delete;

  // Creates a fresh MediaNegotiator initialised from `cfg` (replacing any
  // earlier one). Always returns true.
  bool start(const MediaConfig* cfg);
  // Deletes the manager and clears the holder.
  void stop();

  MediaNegotiator* negotiator() const { return sdp_; }

 private:
  MediaNegotiator* sdp_ = nullptr;
};

}  // namespace cm
