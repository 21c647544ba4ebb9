// The cursor messages of a legacy call: mouse-pointer position and image
// messages, one a packet. Images that span several messages are
// reassembled; an image whose id equals the last delivered one is not
// delivered again. Pure: no IO, no threads; the owner passes each message
// in order.
//
// Message layout (after the 12-byte RTP header; big-endian integers):
//
//   position (type 1)        shape (type 2)              continuation (type 3)
//   0  u8  type = 1          0  u8  type = 2             0  u8  type = 3
//   1  u16 length (unused)   1  u16 length of message    1  u16 length of message
//   3  u16 x                 3  u32 total image size     3  u32 total image size
//   5  u16 y                 7  u16 image id             7  u16 image id
//                            9  u16 x                    9  u32 offset of this piece
//                            11 u16 y                    13 ... piece bytes
//                            13 u8  shape type (1 = no image)
//                            14 u32 (unused)
//                            18 ... first piece bytes
//
// The image bytes are passed on as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cm {

// Receives the cursor events of one channel (implemented by the media
// session). `image` is valid only during the call.
class CursorEventListener {
 public:
  virtual void onCursorNoImage() = 0;
  virtual void onCursorPosition(int x, int y) = 0;
  virtual void onCursorShape(const uint8_t* image, int size) = 0;

 protected:
  ~CursorEventListener() = default;
};

enum CursorPacketType : uint8_t {
  kCursorPosition = 1,
  kCursorShape = 2,
  kCursorShapeContinuation = 3,
};

class CursorMessageParser {
 public:
  static constexpr int kNoImageId = -65535;
  static constexpr uint8_t kShapeTypeNoImage = 1;
  static constexpr size_t kPositionFixedSize = 7;
  static constexpr size_t kShapeFixedSize = 18;
  static constexpr size_t kContinuationFixedSize = 13;
  // Largest image accepted for assembly (a 256 x 256 32-bit cursor is 256 KiB).
  static constexpr uint32_t kMaxImageSize = 1u << 20;

  // `listener` is not owned; null makes every message a no-op.
  explicit CursorMessageParser(CursorEventListener* listener) : listener_(listener) {}

  // Parses one cursor message (the bytes after the RTP header).
  void handleMessage(const uint8_t* msg, size_t length);

  int cursorImageId() const { return cursorImageId_; }
  int lastCursorImageId() const { return lastCursorImageId_; }
  bool assembling() const { return assembling_; }

 private:
  void handleShape(const uint8_t* msg, size_t length);
  void handleContinuation(const uint8_t* msg, size_t length);
  // Delivers a complete image unless it repeats the last one.
  void deliverImage(const uint8_t* image, uint32_t size, int id);
  void abandonImage();

  CursorEventListener* listener_;  // not owned
  std::vector<uint8_t> image_;     // the image being assembled
  bool assembling_ = false;
  uint32_t assembled_ = 0;  // bytes received from offset 0 on, in order
  int shapeType_ = 0;
  int cursorImageId_ = kNoImageId;
  int lastCursorImageId_ = kNoImageId;
  bool deliveredAny_ = false;
};

}  // namespace cm
