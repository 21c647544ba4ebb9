// The mouse pointer of a Pellor cast: position and image messages, each
// carried in one RTP packet of payload type 0 to the call's cursor port
// (the answer's audio port). Big-endian integers:
//
//   position (type 1)        shape (type 2)              continuation (type 3)
//   0  u8  type = 1          0  u8  type = 2             0  u8  type = 3
//   1  u16 length (7)        1  u16 length of message    1  u16 length of message
//   3  u16 x                 3  u32 total image size     3  u32 total image size
//   5  u16 y                 7  u16 image id             7  u16 image id
//                            9  u16 x                    9  u32 offset of this piece
//                            11 u16 y                    13 ... piece bytes
//                            13 u8  shape type (1 = no image)
//                            14 u32 0
//                            18 ... first piece bytes
//
// An image larger than one message goes as a shape message with its first
// piece and continuations with the rest, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sender {

constexpr uint8_t kRtpCursorPayloadType = 0;
constexpr uint8_t kCursorMsgPosition = 1;
constexpr uint8_t kCursorMsgShape = 2;
constexpr uint8_t kCursorMsgContinuation = 3;
constexpr uint8_t kCursorShapeNoImage = 1;
constexpr uint8_t kCursorShapeColour = 2;  // 32-bit RGBA, as this sender draws it
constexpr size_t kCursorPositionSize = 7;
constexpr size_t kCursorShapeHeaderSize = 18;
constexpr size_t kCursorContinuationHeaderSize = 13;
// Largest message this sender writes: one RTP packet well below the MTU.
constexpr size_t kCursorMaxMessage = 1200;

std::vector<uint8_t> cursorPositionMessage(uint16_t x, uint16_t y);

// The messages of one image: a shape message, then continuations, none
// longer than maxMessage bytes (at least the header sizes + 1). An empty
// image with shape type 1 says "no image".
std::vector<std::vector<uint8_t>> cursorShapeMessages(uint16_t imageId, uint16_t x, uint16_t y,
                                                      uint8_t shapeType,
                                                      const std::vector<uint8_t>& image,
                                                      size_t maxMessage = kCursorMaxMessage);

// A pointer for --cursor: it circles over the picture, and every second its
// image changes between a small arrow that fits one message and a large
// one that takes several; each change has a new image id. The images are
// PNG files, as senders send them: the small one compressed, the large one
// stored uncompressed so that it needs several messages.
class CursorAnimation {
 public:
  static constexpr int kSmallSide = 16;  // 16 x 16 RGBA: 1024 bytes, one message
  static constexpr int kLargeSide = 48;  // 48 x 48 RGBA: 9216 bytes, 8 messages

  CursorAnimation(int width, int height) : width_(width), height_(height) {}

  // The messages due for picture `n` at `fps`: the image when it changes
  // (picture 0, then every second), else a position.
  std::vector<std::vector<uint8_t>> messagesFor(int64_t n, int fps);

  // The PNG file of the image of this side and id (empty if FFmpeg's PNG
  // encoder fails).
  static std::vector<uint8_t> image(int side, uint16_t id);
  // Its pixels: side x side RGBA, an arrow-like triangle, the rest clear.
  static std::vector<uint8_t> pixels(int side, uint16_t id);
  uint16_t imageId() const { return imageId_; }
  uint64_t imagesSent() const { return imagesSent_; }

 private:
  int width_;
  int height_;
  uint16_t imageId_ = 1;  // the first image sent has id 2
  uint64_t imagesSent_ = 0;
};

}  // namespace sender
