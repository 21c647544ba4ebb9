// RTP header, AAC payload and TCP frame layouts as written by the sender.
#include <gtest/gtest.h>

#include <vector>

#include "platform/byte_io.h"
#include "sender/aac_rtp.h"
#include "sender/rtp_packet_builder.h"
#include "sender/tcp_media_frame.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

// The second byte joins the marker bit and the payload type: 0x80 | 96 = 0xE0. The packet carries
// the sequence number given to the constructor, and the builder then moves on by one for the next
// packet.
TEST(RtpPacketBuilder, FixedHeaderLayout) {
  RtpPacketBuilder b(96, 0x11223344, 0xABCD);
  const uint8_t payload[] = {0xDE, 0xAD};
  Bytes p = b.build(payload, sizeof(payload), 0x01020304, true);
  const Bytes expected = {
      0x80,                    // V 2, P 0, X 0, CC 0
      0xE0,                    // M 1, PT 96
      0xAB, 0xCD,              // sequence number
      0x01, 0x02, 0x03, 0x04,  // timestamp
      0x11, 0x22, 0x33, 0x44,  // SSRC
      0xDE, 0xAD,              // payload
  };
  EXPECT_EQ(p, expected);
  EXPECT_EQ(b.nextSequence(), 0xABCE);
}

// Sequence numbers are 16 bits wide, so 0xFFFF is followed by 0. The marker belongs to a single
// build call: the same builder gives 37 without it and 0x80 | 37 = 0xA5 with it.
TEST(RtpPacketBuilder, SequenceWrapsAndMarkerFollowsTheCall) {
  RtpPacketBuilder b(37, 1, 0xFFFF);
  const uint8_t x = 7;
  Bytes a = b.build(&x, 1, 0, false);
  Bytes c = b.build(&x, 1, 0, true);
  EXPECT_EQ(a[1], 37);  // no marker
  EXPECT_EQ(a[2], 0xFF);
  EXPECT_EQ(a[3], 0xFF);
  EXPECT_EQ(c[1], 0x80 | 37);  // marker
  EXPECT_EQ(c[2], 0x00);
  EXPECT_EQ(c[3], 0x00);
}

// The first byte is 0x80 for version 2, plus 0x10 for the extension, plus the count of 2 CSRCs,
// giving 0x92. The CSRCs come before the extension, whose length counts 32-bit data words and
// leaves out its own 4-byte header.
TEST(RtpPacketBuilder, CsrcsAndExtension) {
  RtpPacketBuilder b(96, 0x0A0B0C0D, 1);
  b.setCsrcs({0x01020304, 0x05060708});
  b.setExtension(0xBEDE, {0xCAFEF00D});
  const uint8_t payload[] = {0x65};
  Bytes p = b.build(payload, 1, 9, false);
  const Bytes expected = {
      0x92,                    // V 2, X 1, CC 2
      0x60,                    // PT 96
      0x00, 0x01,              // sequence
      0x00, 0x00, 0x00, 0x09,  // timestamp
      0x0A, 0x0B, 0x0C, 0x0D,  // SSRC
      0x01, 0x02, 0x03, 0x04,  // CSRC 1
      0x05, 0x06, 0x07, 0x08,  // CSRC 2
      0xBE, 0xDE, 0x00, 0x01,  // extension profile, length 1 word
      0xCA, 0xFE, 0xF0, 0x0D,  // extension data
      0x65,                    // payload
  };
  EXPECT_EQ(p, expected);
  b.clearExtension();
  b.setCsrcs({});
  // Both settings stay in the builder from one packet to the next, so they have to be cleared
  // before the header shrinks back to its fixed size.
  EXPECT_EQ(b.build(payload, 1, 9, false).size(), kRtpHeaderSize + 1);
}

TEST(AacRtpPayload, AuHeaderSectionLayout) {
  // A 300-byte unit needs both bytes of the AU header, which shows their order. The 4 bytes in
  // front make 304.
  Bytes unit(300, 0x5A);
  Bytes p = aacRtpPayload(unit.data(), unit.size());
  ASSERT_EQ(p.size(), 304u);
  EXPECT_EQ(p[0], 0x00);  // AU-headers-length: 16 bits
  EXPECT_EQ(p[1], 0x10);
  EXPECT_EQ(p[2], 0x09);  // AU-size 300 = 0x12C, << 3 = 0x0960, AU-index 0
  EXPECT_EQ(p[3], 0x60);
  EXPECT_EQ(Bytes(p.begin() + 4, p.end()), unit);
}

// The size shares 16 bits with a 3-bit index, which leaves 13 bits for it. 8191 << 3 is 0xFFF8 and
// still fits, while 8192 << 3 would need a seventeenth bit. An empty result means the unit was
// refused.
TEST(AacRtpPayload, SizeLimits) {
  struct Case {
    size_t size;
    bool accepted;
    uint8_t b2, b3;
  } cases[] = {
      {0, false, 0, 0},
      {1, true, 0x00, 0x08},
      {8191, true, 0xFF, 0xF8},  // the largest 13-bit AU-size
      {8192, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes unit(c.size, 1);
    Bytes p = aacRtpPayload(unit.data(), unit.size());
    // Has to be fatal, because the checks below index into p.
    ASSERT_EQ(!p.empty(), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(p[2], c.b2);
    EXPECT_EQ(p[3], c.b3);
  }
}

// The length field counts the 13 bytes of the RTP packet alone, without the 8 bytes of type and
// length in front of it.
TEST(TcpMediaFrame, Layout) {
  const uint8_t rtp[] = {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x65};
  Bytes f = tcpMediaFrame(kTcpMediaAudio, rtp, sizeof(rtp));
  Bytes expected = {
      0x00, 0x00, 0x00, 0x01,  // media type 1: audio
      0x00, 0x00, 0x00, 0x0D,  // length 13
  };
  expected.insert(expected.end(), rtp, rtp + sizeof(rtp));
  EXPECT_EQ(f, expected);
}

TEST(TcpMediaFrame, LengthLimit) {
  struct Case {
    size_t size;
    bool accepted;
  } cases[] = {{0, true}, {2000, true}, {2001, false}};
  // A packet of 0 bytes is accepted and still gives a frame holding the header, so an empty result
  // can only mean refusal, as for 2001 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes rtp(c.size, 0x11);
    Bytes f = tcpMediaFrame(kTcpMediaVideo, rtp.data(), rtp.size());
    ASSERT_EQ(!f.empty(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(f.size(), kTcpFrameHeaderSize + c.size);
      EXPECT_EQ(platform::loadBe32(f.data()), kTcpMediaVideo);
      EXPECT_EQ(platform::loadBe32(f.data() + 4), c.size);
    }
  }
}

}  // namespace
}  // namespace sender
