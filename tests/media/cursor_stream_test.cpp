/*
 * Feeds hand-built cursor messages to a CursorStream and checks which listener callbacks come
 * back, and in what order. Builder functions lay out the shape and continuation messages byte by
 * byte, the fixture puts an RTP header in front and passes the packet to dispatchDecData, and a
 * recording listener turns each callback into a short string. A stream remembers the last image id
 * and any half-built image between packets, so the order of feeds within a test matters. The later
 * tests send inconsistent, truncated and unknown input and expect no image from it.
 */
#include "media/cursor_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cm::CursorStream;
using Bytes = std::vector<uint8_t>;

// Keeps callbacks in arrival order as text, so one vector comparison checks the kind, the values
// and the order together.
class RecordingListener : public cm::CursorEventListener {
 public:
  void onCursorNoImage() override { events.push_back("noimage"); }
  void onCursorPosition(int x, int y) override {
    events.push_back("pos " + std::to_string(x) + "," + std::to_string(y));
  }
  void onCursorShape(const uint8_t* image, int size) override {
    events.push_back("shape " + std::to_string(size));
    // The bytes are copied here so that a test can compare them after later packets have been fed.
    images.emplace_back(image, image + size);
  }
  std::vector<std::string> events;
  std::vector<Bytes> images;
};

// Big-endian, high byte first: 258 becomes 0x01 0x02. Bits above the low 16 are dropped.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// Values count up from `first` and wrap at 256, so a piece put at the wrong offset shows up in a
// comparison. imageBytes(10, 10) continues imageBytes(10).
Bytes imageBytes(size_t n, uint8_t first = 0) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(first + i));
  return b;
}

// A shape message; `declared` overrides the length field when non-zero.
Bytes shape(uint32_t total, uint16_t id, uint16_t x, uint16_t y, const Bytes& piece,
            uint8_t shapeType = 2, uint32_t declared = 0) {
  Bytes b{cm::kCursorShape};
  // The length counts the whole message from its type byte: 1 type + 2 length + 4 total + 2 id + 2
  // x + 2 y + 1 shape type + 4 unread = 18, then the image bytes.
  put16(b, declared != 0 ? declared : uint32_t(18 + piece.size()));
  put32(b, total);
  put16(b, id);
  put16(b, x);
  put16(b, y);
  b.push_back(shapeType);
  put32(b, 0);
  b.insert(b.end(), piece.begin(), piece.end());
  return b;
}

Bytes continuation(uint32_t total, uint16_t id, uint32_t offset, const Bytes& piece,
                   uint32_t declared = 0) {
  Bytes b{cm::kCursorShapeContinuation};
  // The fixed part here is 1 type + 2 length + 4 total + 2 id + 4 offset = 13 bytes.
  put16(b, declared != 0 ? declared : uint32_t(13 + piece.size()));
  put32(b, total);
  put16(b, id);
  put32(b, offset);
  b.insert(b.end(), piece.begin(), piece.end());
  return b;
}

class CursorStreamTest : public ::testing::Test {
 protected:
  // Sends one message in an RTP packet (header already in host order).
  void feed(const Bytes& message) {
    // 0x80 means RTP version 2 with no padding, extension or CSRC entries, so the message starts
    // right after these 12 bytes.
    Bytes packet(12, 0);
    packet[0] = 0x80;
    packet.insert(packet.end(), message.begin(), message.end());
    stream_.dispatchDecData(packet.data(), static_cast<int>(packet.size()));
  }

  // Declared before the stream that reports to it: members are destroyed in reverse order, so the
  // listener outlives the stream.
  RecordingListener listener_;
  CursorStream stream_{nullptr, &listener_};
};

TEST_F(CursorStreamTest, PositionMessage) {
  const Bytes message = {
      0x01,        // type: position
      0x00, 0x07,  // length (not read)
      0x01, 0x02,  // x = 258
      0x03, 0x04,  // y = 772
  };
  feed(message);
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"pos 258,772"}));
  EXPECT_EQ(stream_.sink(), nullptr);
}

TEST_F(CursorStreamTest, SingleShapeMessageLayout) {
  const Bytes message = {
      0x02,                    // type: shape
      0x00, 0x16,              // length 22: 18 fixed bytes + 4 image bytes
      0x00, 0x00, 0x00, 0x04,  // total image size 4
      0x00, 0x09,              // image id 9
      0x00, 0x0A,              // x = 10
      0x00, 0x14,              // y = 20
      0x02,                    // shape type (anything but 1)
      0x00, 0x00, 0x00, 0x00,  // not read
      0xDE, 0xAD, 0xBE, 0xEF,  // image
  };
  feed(message);
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"shape 4", "pos 10,20"}));
  EXPECT_EQ(listener_.images.at(0), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(stream_.lastCursorImageId(), 9);
}

// The image is reported before its position. A repeated id suppresses only the shape callback, so
// a cursor that merely moved still gets its new position.
TEST_F(CursorStreamTest, RepeatedImageIdIsNotDeliveredAgainButItsPositionIs) {
  feed(shape(3, 7, 1, 2, imageBytes(3)));
  feed(shape(3, 7, 5, 6, imageBytes(3)));
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"shape 3", "pos 1,2", "pos 5,6"}));
  EXPECT_EQ(listener_.images.size(), 1u);
  feed(shape(3, 8, 0, 0, imageBytes(3)));  // a new id is delivered again
  EXPECT_EQ(listener_.images.size(), 2u);
}

// An id comparison cut to 16 bits would take this first image for a repeat and drop it. The second
// feed shows that id 1 counts as seen from then on.
TEST_F(CursorStreamTest, FirstImageIsDeliveredWhateverItsId) {
  // The initial "no image" id shares its low 16 bits with id 1.
  feed(shape(2, 1, 0, 0, imageBytes(2)));
  EXPECT_EQ(listener_.images.size(), 1u);
  feed(shape(2, 1, 0, 0, imageBytes(2)));
  EXPECT_EQ(listener_.images.size(), 1u);
}

// The type wins over the rest of the message: neither the 4 image bytes nor the position 9,9 is
// reported.
TEST_F(CursorStreamTest, ShapeTypeOneMeansNoImage) {
  feed(shape(4, 3, 9, 9, imageBytes(4), CursorStream::kShapeTypeNoImage));
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"noimage"}));
}

// Pieces of 10 bytes at offsets 0, 10 and 20 fill the 30. Unlike an image that fits in one
// message, this one produces no position event.
TEST_F(CursorStreamTest, ThreePieceImageIsDeliveredOnceAtTheLastPiece) {
  const Bytes image = imageBytes(30, 0x40);
  feed(shape(30, 12, 4, 4, Bytes(image.begin(), image.begin() + 10)));
  EXPECT_TRUE(stream_.assembling());
  feed(continuation(30, 12, 10, Bytes(image.begin() + 10, image.begin() + 20)));
  EXPECT_TRUE(listener_.events.empty());
  feed(continuation(30, 12, 20, Bytes(image.begin() + 20, image.end())));
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"shape 30"}));
  EXPECT_EQ(listener_.images.at(0), image);
  EXPECT_FALSE(stream_.assembling());
  // A stray piece after completion delivers nothing.
  feed(continuation(30, 12, 20, Bytes(image.begin() + 20, image.end())));
  EXPECT_EQ(listener_.images.size(), 1u);
}

// A foreign id leaves the 10 bytes already held untouched, whereas a bad piece carrying the right
// id ends the assembly (see kBadPieces).
TEST_F(CursorStreamTest, ContinuationForAnotherIdIsIgnored) {
  feed(shape(20, 5, 0, 0, imageBytes(10)));
  feed(continuation(20, 6, 10, imageBytes(10, 10)));
  EXPECT_TRUE(listener_.events.empty());
  EXPECT_TRUE(stream_.assembling());
  feed(continuation(20, 5, 10, imageBytes(10, 10)));  // the right piece still completes it
  EXPECT_EQ(listener_.images.at(0), imageBytes(20));
}

TEST_F(CursorStreamTest, NewShapeWhileAssemblingStartsOver) {
  feed(shape(20, 5, 0, 0, imageBytes(10)));
  feed(shape(8, 6, 0, 0, imageBytes(4, 0x80)));
  feed(continuation(20, 5, 10, imageBytes(10, 10)));  // belongs to the abandoned image
  EXPECT_TRUE(listener_.images.empty());
  feed(continuation(8, 6, 4, imageBytes(4, 0x84)));
  EXPECT_EQ(listener_.images.at(0), imageBytes(8, 0x80));
}

struct BadPieceCase {
  const char* name;
  Bytes first;   // the shape message
  Bytes second;  // the offending piece
};

// Each second piece would slip past a check that is missing or done in too narrow a type.
// 0xFFFFFFF6 + 10 wraps to 0 in 32 bits, and 0x7FFFFFFF + 20 overflows a signed int. SkipsAPiece
// ends exactly at 20 + 10 = 30, yet bytes 10 to 19 never came. TotalDiffersFromShape agrees with
// its own total, 10 + 40 = 50, but not with the 30 announced first.
const BadPieceCase kBadPieces[] = {
    {"OffsetPastImage", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(30, 1, 25, imageBytes(10))},
    {"OffsetWrapsAround", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(30, 1, 0xFFFFFFF6u, imageBytes(10))},
    {"OffsetFarBeyond", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(30, 1, 0x7FFFFFFF, imageBytes(20))},
    {"SkipsAPiece", shape(30, 1, 0, 0, imageBytes(10)), continuation(30, 1, 20, imageBytes(10))},
    {"LengthBeyondPacket", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(30, 1, 10, imageBytes(20), 13 + 200)},
    {"LengthBelowHeader", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(30, 1, 10, imageBytes(20), 5)},
    {"TotalDiffersFromShape", shape(30, 1, 0, 0, imageBytes(10)),
     continuation(50, 1, 10, imageBytes(40))},
    {"FirstPieceLargerThanImage", shape(4, 1, 0, 0, imageBytes(10)),
     continuation(4, 1, 10, imageBytes(0))},
    {"FirstPieceBeyondPacket", shape(30, 1, 0, 0, imageBytes(10), 2, 18 + 25),
     continuation(30, 1, 25, imageBytes(5))},
    {"HugeImage", shape(0xFFFFFFFFu, 1, 0, 0, imageBytes(10)),
     continuation(0xFFFFFFFFu, 1, 10, imageBytes(10))},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class CursorBadPieceTest : public CursorStreamTest,
                           public ::testing::WithParamInterface<BadPieceCase> {};

TEST_P(CursorBadPieceTest, NothingIsDeliveredOrCopiedOutOfBounds) {
  const BadPieceCase& c = GetParam();
  feed(c.first);
  feed(c.second);
  EXPECT_TRUE(listener_.images.empty());
  // Still assembling here would mean that a later piece could complete an image with a hole in it.
  EXPECT_FALSE(stream_.assembling());
  // The stream recovers with the next image.
  feed(shape(2, 99, 0, 0, imageBytes(2)));
  EXPECT_EQ(listener_.images.size(), 1u);
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Pieces, CursorBadPieceTest, ::testing::ValuesIn(kBadPieces),
                         [](const auto& info) { return std::string(info.param.name); });

// The message declares 58 bytes and 21 arrive. The position lies in the fixed part, which is
// complete, so it is still reported.
TEST_F(CursorStreamTest, SingleImageClaimingBytesBeyondThePacketIsNotDelivered) {
  // Total equals the declared piece, but only 3 of 40 image bytes arrived.
  feed(shape(40, 2, 7, 8, imageBytes(3), 2, 18 + 40));
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"pos 7,8"}));
}

TEST_F(CursorStreamTest, TruncatedMessagesDeliverNothingPartial) {
  const Bytes messages[] = {
      Bytes{0x01, 0x00, 0x07, 0x00, 0x05, 0x00, 0x06},
      shape(6, 3, 1, 1, imageBytes(6)),
      continuation(6, 3, 3, imageBytes(3)),
  };
  for (const Bytes& full : messages) {
    // Stops one short of the full size, so each message is cut at every length from nothing to one
    // byte missing. A new stream per length keeps one cut from affecting the next.
    for (size_t len = 0; len < full.size(); ++len) {
      RecordingListener listener;
      CursorStream stream(nullptr, &listener);
      if (full[0] == cm::kCursorShapeContinuation) {
        // A continuation counts only during an assembly, so the first 3 of 6 bytes go in
        // beforehand; the full continuation would complete the image.
        Bytes start = shape(6, 3, 0, 0, imageBytes(3));
        start.insert(start.begin(), 12, 0);
        stream.dispatchDecData(start.data(), static_cast<int>(start.size()));
      }
      Bytes packet(12, 0);
      packet.insert(packet.end(), full.begin(), full.begin() + len);
      stream.dispatchDecData(packet.data(), static_cast<int>(packet.size()));
      EXPECT_TRUE(listener.images.empty()) << "type " << int(full[0]) << " length " << len;
      // Only the position message must stay silent altogether; a cut shape message may still
      // report its position.
      if (full[0] == cm::kCursorPosition) {
        EXPECT_TRUE(listener.events.empty()) << "length " << len;
      }
    }
  }
}

TEST_F(CursorStreamTest, UnknownTypesAndShortPacketsAreIgnored) {
  feed(Bytes{0x04, 0, 7, 0, 1, 0, 1});
  // An empty message still sends the 12 header bytes, leaving no type byte to read.
  feed(Bytes{});
  uint8_t headerOnly[12] = {0x80};
  stream_.dispatchDecData(headerOnly, 12);
  stream_.dispatchDecData(nullptr, 0);
  EXPECT_TRUE(listener_.events.empty());
}

}  // namespace
