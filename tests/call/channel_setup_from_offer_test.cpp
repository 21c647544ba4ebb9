// The set-up a media session gets from each protocol's offer and answer,
// field by field.
#include "call/channel_setup_from_offer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>

namespace cm {

// Failures print the medium's fields.
void PrintTo(const MediumSetup& m, std::ostream* os) {
  *os << "{transport " << static_cast<int>(m.transport) << ", port " << m.port << ", pt "
      << m.payloadType << "}";
}

namespace {

using T = MediaTransport;
using J = JitterBufferStart;

// Clearing the whole struct first means a field that a test leaves alone reads as 0 and not as
// whatever was on the stack.
MediaDesp zeroDesp() {
  MediaDesp d;
  std::memset(&d, 0, sizeof(d));
  d.type = kMediaDespAudioVideo;
  return d;
}

// The answer decides the address, ports and payload types; the offer decides only the buffering.
// Two ports serve three media: video and audio share the answer's video port, and the cursor uses
// its audio port. Static types such as 34 and 8 are replaced by 96 and 37, and audio also falls
// back to 37 when it names the same type as video, as with 97 and 97.
TEST(ChannelSetupFromPellor, TakesTheAnswersPortsAndTypesAndTheOffersBuffering) {
  const struct {
    const char* name;
    // The answer.
    uint32_t addr;
    // Ports arrive as 32-bit values and only the low 16 bits are kept: 0x10000 + 5000 is 70536 and
    // comes out as 5000.
    int32_t videoPort, audioPort, videoPt, audioPt;
    // The offer (its ports and types differ from the answer's throughout).
    int32_t offerStreamDir;
    // What the channel gets.
    MediumSetup video, audio, cursor;
    J jitter;
  } cases[] = {
      {"our own types, no buffering",
       0,
       25000,
       25002,
       0,
       0,
       0,
       {T::kUdp, 25000, 96},
       {T::kUdp, 25000, 37},
       {T::kUdp, 25002, 0},
       J::kOff},
      {"the offer's dynamic types, buffering",
       0x7F000001,
       25010,
       25012,
       97,
       100,
       1,
       {T::kUdp, 25010, 97},
       {T::kUdp, 25010, 100},
       {T::kUdp, 25012, 0},
       J::kOn},
      {"audio on the video's type keeps 37",
       0,
       25020,
       25022,
       97,
       97,
       1,
       {T::kUdp, 25020, 97},
       {T::kUdp, 25020, 37},
       {T::kUdp, 25022, 0},
       J::kOn},
      {"static types are not taken",
       0,
       25030,
       25032,
       34,
       8,
       -1,
       {T::kUdp, 25030, 96},
       {T::kUdp, 25030, 37},
       {T::kUdp, 25032, 0},
       J::kOn},
      {"highest dynamic type, ports in the low 16 bits",
       0xC0A80001,
       0x10000 + 5000,
       0x30000 + 5002,
       127,
       126,
       0,
       {T::kUdp, 5000, 127},
       {T::kUdp, 5000, 126},
       {T::kUdp, 5002, 0},
       J::kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaDesp answer = zeroDesp();
    answer.videoDesp.ipinfo.addr = c.addr;
    answer.audioDesp.ipinfo.addr = c.addr;
    answer.videoDesp.ipinfo.port = c.videoPort;
    answer.audioDesp.ipinfo.port = c.audioPort;
    answer.videoDesp.payloadType = c.videoPt;
    answer.audioDesp.payloadType = c.audioPt;
    answer.videoDesp.streamDir = c.offerStreamDir == 0 ? 1 : 0;  // never read
    MediaDesp offer = zeroDesp();
    // None of the offer's ports, types or its address appears in an expected result, so a field
    // read from the wrong description fails the comparison.
    offer.videoDesp.ipinfo.addr = 0x0A000002;
    offer.videoDesp.ipinfo.port = 6000;
    offer.audioDesp.ipinfo.port = 6002;
    offer.videoDesp.payloadType = 120;
    offer.audioDesp.payloadType = 121;
    // 0 gives kOff, while 1 and -1 both give kOn: the test is for non-zero, not for positive.
    offer.videoDesp.streamDir = c.offerStreamDir;

    const ChannelSetup s = channelSetupFromPellor(answer, offer);
    EXPECT_EQ(s.address, c.addr);
    EXPECT_EQ(s.video, c.video);
    EXPECT_EQ(s.audio, c.audio);
    EXPECT_EQ(s.cursor, c.cursor);
    EXPECT_TRUE(s.audioOnVideoPort);
    EXPECT_EQ(s.jitterBuffer, c.jitter);
    EXPECT_FALSE(s.playerMode.has_value());
  }
}

// Here audio keeps a port and a transport of its own, and the payload types are fixed at 96 and
// 37. The offer's player mode picks the buffering: 0 is off, 1 and 2 are on, and 3 or -1 leaves it
// unchanged. In the first case the answer's mode 7 and the offer's transport value 1 are both
// ignored, which gives UDP and kOff.
TEST(ChannelSetupFromPravik2, TakesTheAnswersPortsAndTransportsAndTheOffersPlayerMode) {
  const struct {
    const char* name;
    Pravik2StreamParams answer;
    Pravik2StreamParams offer;
    MediumSetup video, audio;
    J jitter;
  } cases[] = {
      {"UDP both, direct play",
       {25002, 0, 0, 25004, 0, 0, 7},
       {5000, 0, 1, 5002, 0, 1, 0},
       {T::kUdp, 25002, 96},
       {T::kUdp, 25004, 37},
       J::kOff},
      {"TCP video, buffered",
       {25006, 0, 1, 25008, 0, 0, 0},
       {5000, 0, 0, 5002, 0, 1, 1},
       {T::kTcp, 25006, 96},
       {T::kUdp, 25008, 37},
       J::kOn},
      {"TCP audio, other buffered mode",
       {25010, 0, 0, 25012, 0, 1, 0},
       {5000, 0, 0, 5002, 0, 0, 2},
       {T::kUdp, 25010, 96},
       {T::kTcp, 25012, 37},
       J::kOn},
      {"any non-zero transport is TCP, unknown mode",
       {25014, 0, 2, 25016, 0, -1, 0},
       {0, 0, 0, 0, 0, 0, 3},
       {T::kTcp, 25014, 96},
       {T::kTcp, 25016, 37},
       J::kUnchanged},
      {"negative mode, ports in the low 16 bits",
       {0x10000 + 25018, 0, 0, 0x20000 + 25020, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, -1},
       {T::kUdp, 25018, 96},
       {T::kUdp, 25020, 37},
       J::kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelSetup s = channelSetupFromPravik2(c.answer, c.offer);
    EXPECT_EQ(s.address, 0u);
    EXPECT_EQ(s.video, c.video);
    EXPECT_EQ(s.audio, c.audio);
    // This protocol sets up no cursor medium, so only the transport is compared.
    EXPECT_EQ(s.cursor.transport, T::kNone);
    EXPECT_FALSE(s.audioOnVideoPort);
    EXPECT_EQ(s.jitterBuffer, c.jitter);
    // The mode is handed on as offered, even when it is a value such as 3 or -1 that selects no
    // buffering.
    EXPECT_EQ(s.playerMode, std::optional<int32_t>(c.offer.playerMode));
  }
}

}  // namespace
}  // namespace cm
