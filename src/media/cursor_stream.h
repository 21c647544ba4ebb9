// The cursor stream of a legacy call: mouse-pointer position and image
// messages carried in RTP packets of payload type 0 (the messages and their
// layout: media/cursor_message_parser.h). Strips the RTP header and passes
// each message to its parser. Runs on the IO thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/base_stream.h"
#include "media/cursor_message_parser.h"

namespace cm {

class CursorStream : public BaseStream {
 public:
  static constexpr int kNoImageId = CursorMessageParser::kNoImageId;
  static constexpr uint8_t kShapeTypeNoImage = CursorMessageParser::kShapeTypeNoImage;
  static constexpr uint32_t kMaxImageSize = CursorMessageParser::kMaxImageSize;

  CursorStream(IStreamOwner* owner, CursorEventListener* listener)
      : BaseStream(owner, nullptr), parser_(listener) {}
  ~CursorStream() override = default;

  // One RTP packet (header in host order, at least 12 bytes). Returns 0.
  int dispatchDecData(uint8_t* packet, int length) override;

  // Parses one cursor message (the bytes after the RTP header).
  void handleMessage(const uint8_t* msg, size_t length) { parser_.handleMessage(msg, length); }

  int cursorImageId() const { return parser_.cursorImageId(); }
  int lastCursorImageId() const { return parser_.lastCursorImageId(); }
  bool assembling() const { return parser_.assembling(); }

 private:
  CursorMessageParser parser_;
};

}  // namespace cm
