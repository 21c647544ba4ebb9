/*
 * Turns a negotiated answer and its offer into the ChannelSetup a media session is given. The
 * answer supplies ports, transports and payload types, while the offer decides buffering.
 */
#include "call/channel_setup_from_offer.h"

namespace cm {

namespace {

// Ports travel as 32-bit values; the low 16 bits are the port.
uint16_t port16(int32_t port) { return static_cast<uint16_t>(port & 0xFFFF); }

MediumSetup medium(MediaTransport transport, int32_t port, int32_t payloadType) {
  MediumSetup m;
  m.transport = transport;
  // Higher bits are dropped without an error: 70536 becomes port 5000.
  m.port = port16(port);
  m.payloadType = payloadType;
  return m;
}

MediaTransport pravik2Transport(int32_t value) {
  return value != 0 ? MediaTransport::kTcp : MediaTransport::kUdp;
}

}  // namespace

ChannelSetup channelSetupFromPellor(const MediaDesp& answer, const MediaDesp& offer) {
  const ChannelPayloadTypes pt = channelPayloadTypes(answer);
  const int32_t mediaPort = answer.videoDesp.ipinfo.port;
  ChannelSetup s;
  s.address = answer.videoDesp.ipinfo.addr;
  // Video and audio share one port, so their payload types must differ. channelPayloadTypes sees
  // to it: an answer naming 96 for both gives video 96 and audio 37.
  s.video = medium(MediaTransport::kUdp, mediaPort, pt.video);
  s.audio = medium(MediaTransport::kUdp, mediaPort, pt.audio);
  s.audioOnVideoPort = true;
  s.cursor = medium(MediaTransport::kUdp, answer.audioDesp.ipinfo.port, kCursorPayloadType);
  s.jitterBuffer =
      offer.videoDesp.streamDir != 0 ? JitterBufferStart::kOn : JitterBufferStart::kOff;
  return s;
}

ChannelSetup channelSetupFromPravik2(const Pravik2StreamParams& answer,
                                     const Pravik2StreamParams& offer) {
  ChannelSetup s;
  s.video =
      medium(pravik2Transport(answer.videoTransport), answer.videoPort, kDefaultVideoPayloadType);
  s.audio =
      medium(pravik2Transport(answer.audioTransport), answer.audioPort, kDefaultAudioPayloadType);
  const int32_t mode = offer.playerMode;
  // A mode outside 0 to 2, such as 3, leaves the buffer setting alone but is still handed on in
  // playerMode.
  s.jitterBuffer = mode == 0                ? JitterBufferStart::kOff
                   : mode == 1 || mode == 2 ? JitterBufferStart::kOn
                                            : JitterBufferStart::kUnchanged;
  s.playerMode = mode;
  return s;
}

}  // namespace cm
