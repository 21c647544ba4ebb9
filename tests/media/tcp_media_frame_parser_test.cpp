/*
 * Cuts a byte stream of media frames in different ways and checks that TcpMediaFrameParser
 * delivers the same packets whatever the cuts. A frame is a type word and a length word, both
 * big-endian, followed by an RTP packet of that length. The parser keeps an unfinished frame from
 * one feed() to the next and calls the callback once a frame is complete, with the RTP header
 * fields in host order. A Recorder collects those calls for comparison. A length above the limit
 * ends the stream with kFrameTooLong.
 */
#include "media/tcp_media_frame_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/recording_stream.h"
#include "media/rtp_header.h"

namespace {

using cm::TcpMediaFrameParser;
using Bytes = std::vector<uint8_t>;
using media_test::rtpPacket;

// length is that of the RTP packet without the eight bytes of type and length: a payload of 20
// gives 32.
struct Delivery {
  int type;
  uint16_t seq;
  uint32_t length;
  bool operator==(const Delivery& o) const {
    return type == o.type && seq == o.seq && length == o.length;
  }
};

// Lets gtest print a failed comparison in readable form; it has to stay in Delivery's namespace to
// be found.
std::ostream& operator<<(std::ostream& os, const Delivery& d) {
  return os << "{type " << d.type << ", seq " << d.seq << ", len " << d.length << "}";
}

// One frame: type word, length word, packet.
Bytes frame(uint32_t type, const Bytes& packet, uint32_t lengthField = UINT32_MAX) {
  // UINT32_MAX stands for the packet's real size, so it cannot itself be sent as a false length;
  // HugeLengthWord uses 0xFFFFFFF0 instead.
  const uint32_t n = lengthField == UINT32_MAX ? uint32_t(packet.size()) : lengthField;
  Bytes f = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type),
             uint8_t(n >> 24),    uint8_t(n >> 16),    uint8_t(n >> 8),    uint8_t(n)};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Recorder {
 public:
  TcpMediaFrameParser::Callback callback() {
    // The callback holds this, so the Recorder must outlive the feed() calls that use it.
    // Callbacks from separate callback() calls write to the same two vectors.
    return [this](int type, uint8_t* packet, uint32_t length) {
      deliveries.push_back(
          {type, length >= 12 ? cm::rtpHostSequence(packet) : uint16_t(0), length});
      // Copied because the tests look at the bytes after feed() has returned.
      packets.emplace_back(packet, packet + length);
    };
  }
  std::vector<Delivery> deliveries;
  std::vector<Bytes> packets;
};

TEST(TcpMediaFrameParserTest, FrameLayoutAndHostOrderConversion) {
  const Bytes wire = {
      0x00, 0x00, 0x00, 0x01,  // media type 1 (audio)
      0x00, 0x00, 0x00, 0x0E,  // payload length 14
      0x80,                    // RTP: V=2
      0x25,                    // PT 37
      0xAB, 0xCD,              // sequence number 0xABCD
      0x00, 0x01, 0x02, 0x03,  // timestamp 0x00010203
      0x0A, 0x0B, 0x0C, 0x0D,  // SSRC 0x0A0B0C0D
      0x21, 0x10,              // AAC payload
  };
  Recorder r;
  TcpMediaFrameParser parser;
  EXPECT_EQ(parser.feed(wire.data(), wire.size(), r.callback()), TcpMediaFrameParser::Result::kOk);
  ASSERT_EQ(r.packets.size(), 1u);
  const Bytes& p = r.packets[0];
  EXPECT_EQ(r.deliveries[0], (Delivery{1, 0xABCD, 14}));
  EXPECT_EQ(cm::rtpHostTimestamp(p.data()), 0x00010203u);
  EXPECT_EQ(cm::rtpHostSsrc(p.data()), 0x0A0B0C0Du);
  EXPECT_EQ(p[12], 0x21);
  EXPECT_EQ(p[13], 0x10);
  EXPECT_EQ(parser.buffered(), 0u);
}

// result is what the last feed() returned; feeding stops at the first one that is not kOk, so
// delivered lists only frames completed up to then.
struct FramingCase {
  const char* name;
  Bytes stream;
  size_t chunk;  // bytes per feed; 0 = all at once
  std::vector<Delivery> delivered;
  TcpMediaFrameParser::Result result;
};

// These must stay above kFramingCases, which is built from them when the program starts; globals
// of one source file are initialized in the order they are written. Their packets are 32, 1012 and
// 17 bytes long.
const Bytes kVideo1 = frame(0, rtpPacket(1, 96, 20));
const Bytes kVideo2 = frame(0, rtpPacket(2, 96, 1000));
const Bytes kAudio3 = frame(1, rtpPacket(3, 37, 5));

// Chunks of 7 do not fit the eight-byte frame header, so OddChunks splits type and length words
// between reads. LengthAboveLimit has a packet of 2001 bytes, one over the limit: the frame before
// it is delivered, the one behind it is not. HugeLengthWord must be refused on the length word
// alone, as the bytes it announces do not follow.
const FramingCase kFramingCases[] = {
    {"OneFrame", kVideo1, 0, {{0, 1, 32}}, TcpMediaFrameParser::Result::kOk},
    {"ByteByByte",
     join({kVideo1, kAudio3}),
     1,
     {{0, 1, 32}, {1, 3, 17}},
     TcpMediaFrameParser::Result::kOk},
    {"OddChunks",
     join({kVideo1, kVideo2, kAudio3}),
     7,
     {{0, 1, 32}, {0, 2, 1012}, {1, 3, 17}},
     TcpMediaFrameParser::Result::kOk},
    {"SeveralFramesInOneRead",
     join({kVideo1, kVideo2, kAudio3}),
     0,
     {{0, 1, 32}, {0, 2, 1012}, {1, 3, 17}},
     TcpMediaFrameParser::Result::kOk},
    {"MediaTypeTwoIsDelivered",
     frame(2, rtpPacket(9, 96, 3)),
     0,
     {{2, 9, 15}},
     TcpMediaFrameParser::Result::kOk},
    // Frames of any length reach the callback (the streams judge them); one
    // shorter than an RTP header is passed on unconverted, so the frame
    // behind it in the buffer keeps its header.
    {"LengthZeroIsDelivered",
     join({frame(0, {}), kVideo1}),
     0,
     {{0, 0, 0}, {0, 1, 32}},
     TcpMediaFrameParser::Result::kOk},
    {"ShortFrameLeavesTheNextIntact",
     join({frame(1, {0x80, 0x25}), kVideo1}),
     0,
     {{1, 0, 2}, {0, 1, 32}},
     TcpMediaFrameParser::Result::kOk},
    {"ShortFramesByteByByte",
     join({frame(1, {0x80, 0x25, 0x00}), kAudio3}),
     1,
     {{1, 0, 3}, {1, 3, 17}},
     TcpMediaFrameParser::Result::kOk},
    {"HeaderOnlyIsDeliveredConverted",
     join({frame(0, rtpPacket(5, 96, 0)), kAudio3}),
     0,
     {{0, 5, 12}, {1, 3, 17}},
     TcpMediaFrameParser::Result::kOk},
    {"LengthAtLimit",
     frame(0, rtpPacket(4, 96, 2000 - 12)),
     0,
     {{0, 4, 2000}},
     TcpMediaFrameParser::Result::kOk},
    {"LengthAboveLimit",
     join({kVideo1, frame(0, rtpPacket(4, 96, 2001 - 12)), kAudio3}),
     0,
     {{0, 1, 32}},
     TcpMediaFrameParser::Result::kFrameTooLong},
    {"HugeLengthWord",
     join({frame(0, {}, 0xFFFFFFF0u), kVideo1}),
     3,
     {},
     TcpMediaFrameParser::Result::kFrameTooLong},
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, DeliversCompleteFramesInOrder) {
  const FramingCase& c = GetParam();
  Recorder r;
  TcpMediaFrameParser parser;
  // A chunk of 0 would never move off forward, so it is replaced by the whole stream.
  const size_t chunk = c.chunk == 0 ? c.stream.size() : c.chunk;
  TcpMediaFrameParser::Result result = TcpMediaFrameParser::Result::kOk;
  for (size_t off = 0; off < c.stream.size() && result == TcpMediaFrameParser::Result::kOk;
       off += chunk) {
    result =
        parser.feed(c.stream.data() + off, std::min(chunk, c.stream.size() - off), r.callback());
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(r.deliveries, c.delivered);
  // What stays buffered after kFrameTooLong is left open; only a stream that ended well must leave
  // nothing behind.
  if (c.result == TcpMediaFrameParser::Result::kOk) {
    EXPECT_EQ(parser.buffered(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpMediaFrameParserTest, EveryTruncatedPrefixWaitsThenCompletes) {
  const Bytes f = frame(0, rtpPacket(77, 96, 30));
  // The frame is 50 bytes, so the cuts run from an empty first read to one byte short of the end,
  // through both words and the packet.
  for (size_t cut = 0; cut < f.size(); ++cut) {
    Recorder r;
    TcpMediaFrameParser parser;
    parser.feed(f.data(), cut, r.callback());
    EXPECT_TRUE(r.deliveries.empty()) << "prefix " << cut;
    // The type and length bytes count as buffered until the frame is delivered, even once both
    // words are complete.
    EXPECT_EQ(parser.buffered(), cut);
    parser.feed(f.data() + cut, f.size() - cut, r.callback());
    ASSERT_EQ(r.deliveries.size(), 1u) << "prefix " << cut;
    EXPECT_EQ(r.deliveries[0], (Delivery{0, 77, 42}));
  }
}

TEST(TcpMediaFrameParserTest, ReadLargerThanTheBufferIsTakenWhole) {
  Bytes all;
  std::vector<Delivery> expected;
  for (int i = 0; i < 200; ++i) {  // about 200 KB in one read
    // Packet lengths run from 1000 to 1012, so frame starts do not fall at a fixed stride in the
    // buffer.
    Bytes f = frame(0, rtpPacket(uint16_t(i), 96, 988 + i % 13));
    expected.push_back({0, uint16_t(i), uint32_t(1000 + i % 13)});
    all.insert(all.end(), f.begin(), f.end());
  }
  // Guards the point of the test: if the buffer grew beyond this read, the case would no longer be
  // covered.
  ASSERT_GT(all.size(), TcpMediaFrameParser::kBufferSize);
  Recorder r;
  TcpMediaFrameParser parser;
  EXPECT_EQ(parser.feed(all.data(), all.size(), r.callback()), TcpMediaFrameParser::Result::kOk);
  EXPECT_EQ(r.deliveries, expected);
}

TEST(TcpMediaFrameParserTest, WithoutCallbackFramesAreParsedAndDiscarded) {
  TcpMediaFrameParser parser;
  const Bytes two = join({kVideo1, kAudio3});
  EXPECT_EQ(parser.feed(two.data(), two.size(), {}), TcpMediaFrameParser::Result::kOk);
  EXPECT_EQ(parser.buffered(), 0u);
  // The parser must stand at the start of a new frame, not in the middle of a discarded one.
  EXPECT_EQ(parser.parseState(), TcpMediaFrameParser::kTypeWord);
}

TEST(TcpMediaFrameParserTest, ResetDropsAPartialFrame) {
  Recorder r;
  TcpMediaFrameParser parser;
  // 100 bytes are the eight of the frame header and 92 of a 1012-byte packet. reset() has to
  // forget the pending length as well as the bytes, or the audio frame would be taken for the rest
  // of this packet.
  parser.feed(kVideo2.data(), 100, r.callback());
  parser.reset();
  EXPECT_EQ(parser.buffered(), 0u);
  parser.feed(kAudio3.data(), kAudio3.size(), r.callback());
  EXPECT_EQ(r.deliveries, (std::vector<Delivery>{{1, 3, 17}}));
  // release() gives up the buffer itself, where reset() is only checked for emptying it.
  parser.release();
  EXPECT_FALSE(parser.hasBuffer());
}

}  // namespace
