/*
 * Decodes cursor messages one at a time and reports positions and images to the listener. An image
 * that fits one message is delivered straight from the packet; a larger one opens an assembly in
 * image_, which continuations must extend strictly in order. Both paths end in deliverImage, which
 * suppresses a repeat of the last delivered id. A piece that does not fit drops the assembly, and
 * only a new shape message starts another.
 */
#include "media/cursor_message_parser.h"

#include <cstring>

#include "platform/byte_io.h"
#include "platform/trace_hook.h"

namespace cm {
namespace {

using platform::loadBe16;
using platform::loadBe32;
bool sameId(int a, int b) { return (a & 0xFFFF) == (b & 0xFFFF); }

}  // namespace

void CursorMessageParser::handleMessage(const uint8_t* msg, size_t length) {
  // The handlers below use listener_ unchecked and rely on this test.
  if (msg == nullptr || length == 0 || listener_ == nullptr) return;
  switch (msg[0]) {
    case kCursorPosition:
      if (length < kPositionFixedSize) return;
      listener_->onCursorPosition(loadBe16(msg + 3), loadBe16(msg + 5));
      return;
    case kCursorShape: handleShape(msg, length); return;
    case kCursorShapeContinuation: handleContinuation(msg, length); return;
    default: return;
  }
}

void CursorMessageParser::handleShape(const uint8_t* msg, size_t length) {
  if (length < kShapeFixedSize) return;
  const uint16_t declared = loadBe16(msg + 1);
  const uint32_t total = loadBe32(msg + 3);
  const int id = loadBe16(msg + 7);
  const int x = loadBe16(msg + 9);
  const int y = loadBe16(msg + 11);
  shapeType_ = msg[13];
  if (shapeType_ == kShapeTypeNoImage) {
    listener_->onCursorNoImage();
    return;
  }
  if (declared < kShapeFixedSize) {
    PLATFORM_TRACE(medialog::kTraceError, "cursor shape length %u below its header, discard",
                   declared);
    return;
  }
  // Cannot wrap, as declared is at least 18 here; a declared length of 1042 means a piece of 1024
  // bytes.
  const uint32_t piece = declared - kShapeFixedSize;
  const bool inPacket = declared <= length;
  const uint8_t* bytes = msg + kShapeFixedSize;

  if (piece == total) {
    // The whole image is in this packet.
    abandonImage();
    // The declared length may exceed what arrived, so the bytes are read only if the packet holds
    // them; the position is reported either way.
    if (inPacket) {
      deliverImage(bytes, total, id);
    } else {
      PLATFORM_TRACE(medialog::kTraceError,
                     "cursor image of %u bytes beyond the packet (%u), discard", total,
                     static_cast<unsigned>(length));
    }
    listener_->onCursorPosition(x, y);
    shapeType_ = 0;
    return;
  }

  // The image continues in further packets: start over with this one.
  cursorImageId_ = id;
  // Checked before the resize, so a message cannot demand more than kMaxImageSize. The id is
  // already stored, but with assembling_ off the continuations of a refused image are ignored.
  if (total > kMaxImageSize || piece > total || !inPacket) {
    PLATFORM_TRACE(medialog::kTraceError,
                   "cursor image id:%d size:%u piece:%u packet:%u out of bounds, discard", id,
                   total, piece, static_cast<unsigned>(length));
    abandonImage();
    return;
  }
  // The buffer size doubles as the expected total for the continuations.
  image_.resize(total);
  if (piece > 0) std::memcpy(image_.data(), bytes, piece);
  assembled_ = piece;
  assembling_ = true;
}

void CursorMessageParser::handleContinuation(const uint8_t* msg, size_t length) {
  if (length < kContinuationFixedSize) return;
  const uint16_t declared = loadBe16(msg + 1);
  const uint32_t total = loadBe32(msg + 3);
  const int id = loadBe16(msg + 7);
  const uint32_t offset = loadBe32(msg + 9);
  PLATFORM_TRACE(
      medialog::kTraceDebugInfo,
      "\nshape continuation\nTotalImageDataSize %u\nCursorImageId %d\nPacketPayloadOffset %d",
      total, id, static_cast<int>(offset));
  if (!sameId(id, cursorImageId_)) {
    PLATFORM_TRACE(medialog::kTraceError, "invalid cursor data,CursorImageId:%d _cursorImageId:%d",
                   id, cursorImageId_);
    return;
  }
  // Pieces that trail a delivered or dropped image end here without an error trace.
  if (!assembling_) return;
  const uint32_t size = static_cast<uint32_t>(image_.size());
  // The order matters: declared is known to cover the header, and offset to equal assembled_,
  // before the subtractions, so neither wraps. With 1000 of 3000 bytes present, the next piece
  // must have offset 1000 and at most 2000 bytes; a repeated piece drops the image too.
  if (declared < kContinuationFixedSize || declared > length || total != size ||
      offset != assembled_ || declared - kContinuationFixedSize > size - offset) {
    // A piece out of order, out of bounds or beyond the packet: the image can
    // no longer be completed from what was received.
    PLATFORM_TRACE(
        medialog::kTraceError,
        "cursor piece id:%d offset:%u length:%u of image %u (have %u) invalid, image dropped", id,
        offset, static_cast<unsigned>(declared), total, assembled_);
    abandonImage();
    return;
  }
  const uint32_t piece = declared - kContinuationFixedSize;
  if (piece > 0) std::memcpy(image_.data() + offset, msg + kContinuationFixedSize, piece);
  assembled_ += piece;
  if (assembled_ == size) {
    deliverImage(image_.data(), size, id);
    abandonImage();
    shapeType_ = 0;
  }
}

void CursorMessageParser::deliverImage(const uint8_t* image, uint32_t size, int id) {
  // kNoImageId has 1 in its low 16 bits, so without deliveredAny_ a first image with id 1 would
  // pass for a repeat.
  if (!deliveredAny_ || !sameId(id, lastCursorImageId_)) {
    listener_->onCursorShape(image, static_cast<int>(size));
    deliveredAny_ = true;
    cursorImageId_ = lastCursorImageId_ = id;
    PLATFORM_TRACE(medialog::kTraceDebug, "_cursorImageId:%d updateCursorShape type:%d", id,
                   shapeType_);
  } else {
    PLATFORM_TRACE(medialog::kTraceDebug, "same _lastCursorImageId:%d CursorImageId:%d",
                   lastCursorImageId_, id);
  }
}

// Leaves the old bytes in image_; they are not used again, since the next assembly resizes the
// buffer and refills it from offset 0.
void CursorMessageParser::abandonImage() {
  assembling_ = false;
  assembled_ = 0;
}

}  // namespace cm
