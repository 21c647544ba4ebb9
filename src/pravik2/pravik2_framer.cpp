/*
 * Copies input into the fixed buffer in pieces and cuts out the complete texts after each piece,
 * so input longer than the buffer passes as long as NULs free room. An unfinished text stays for
 * the next feed().
 */
#include "pravik2/pravik2_framer.h"

#include <cstring>

#include "platform/trace_hook.h"

namespace cm {

Pravik2Framer::Result Pravik2Framer::feed(const char* data, size_t length,
                                          const std::function<bool(std::string&)>& onText) {
  // Only a notice: with 2000 bytes held and 100 arriving, 48 are copied first and the other 52
  // once a NUL has made room.
  if (fill_ + length > kBufferSize)
    PLATFORM_TRACE(medialog::kTraceWarning, "buffer_idx:%d length:%d", static_cast<int>(fill_),
                   static_cast<int>(length));
  while (length > 0) {
    const size_t room = kBufferSize - fill_;
    const size_t take = length < room ? length : room;
    std::memcpy(buffer_ + fill_, data, take);
    fill_ += take;
    data += take;
    length -= take;

    for (;;) {
      const void* nul = std::memchr(buffer_, '\0', fill_);
      if (nul == nullptr) break;
      const size_t textLength = static_cast<const char*>(nul) - buffer_;
      std::string text(buffer_, textLength);
      // The text is copied out and removed before the handler runs, because no member may be
      // touched after it returns false.
      fill_ -= textLength + 1;
      std::memmove(buffer_, buffer_ + textLength + 1, fill_);
      if (textLength == 0) continue;
      if (!onText(text)) return Result::kStopped;
    }
    if (fill_ == kBufferSize) return Result::kOverflow;
  }
  return Result::kOk;
}

}  // namespace cm
