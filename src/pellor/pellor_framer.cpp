/*
 * Walks the input one state step per loop turn, so a single feed() may finish a buffered PDU, hand
 * on several whole ones in place and leave a partial one behind. fill_ and state_ carry that
 * partial PDU to the next call. The size limit is checked as soon as a header is whole, and the
 * later copies into the buffer rely on it.
 */
#include "pellor/pellor_framer.h"

#include <cstring>

#include "platform/byte_io.h"
#include "platform/trace_hook.h"

namespace cm {

namespace {

constexpr size_t kHeaderSize = 28;
constexpr size_t kBodyLenOffset = 24;

}  // namespace

void PellorFramer::setState(BufferState next) {
  PLATFORM_TRACE(medialog::kTraceDebugInfo, "BufferState from %d to %d", static_cast<int>(state_),
                 static_cast<int>(next));
  state_ = next;
}

uint64_t PellorFramer::totalLength(const uint8_t* header) {
  // A bodyLen of 0xFFFFFFFF gives 4294967323 here; in 32 bits it would wrap to 27 and pass the
  // size check.
  return uint64_t{platform::loadBe32(header + kBodyLenOffset)} + kHeaderSize;
}

PellorFramer::Result PellorFramer::refuse(uint64_t total) {
  // The total is above 8192 here, hence non-zero, which is what makes later feed() calls return
  // kOversized at once.
  refusedLength_ = total;
  PLATFORM_TRACE(medialog::kTraceError,
                 "session PDU of %llu bytes exceeds the %d-byte receive buffer, refused.",
                 static_cast<unsigned long long>(total), static_cast<int>(kBufferSize));
  return Result::kOversized;
}

// BS_IDLE calls this before it leaves idle, so the other two states can use buffer_ directly.
uint8_t* PellorFramer::buffer() {
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  return buffer_.get();
}

PellorFramer::Result PellorFramer::feed(const uint8_t* data, size_t length,
                                        const PduHandler& onPdu) {
  if (refusedLength_ != 0) return Result::kOversized;
  // A header completed by the last input bytes may already be a whole PDU
  // (bodyLen 0), so a buffered body is looked at even with no input left.
  while (length > 0 || (state_ == BS_PART_BODY && fill_ == totalLength(buffer_.get()))) {
    switch (state_) {
      case BS_IDLE: {
        if (length < kHeaderSize) {
          std::memcpy(buffer(), data, length);
          fill_ = length;
          setState(BS_PART_HEADER);
          return Result::kOk;
        }
        const uint64_t total = totalLength(data);
        if (total > kBufferSize) return refuse(total);
        if (length < total) {
          std::memcpy(buffer(), data, length);
          fill_ = length;
          setState(BS_PART_BODY);
          return Result::kOk;
        }
        const size_t n = static_cast<size_t>(total);
        if (!onPdu(data, n)) return Result::kStopped;
        data += n;
        length -= n;
        break;
      }
      case BS_PART_HEADER: {
        if (fill_ + length < kHeaderSize) {
          std::memcpy(buffer_.get() + fill_, data, length);
          fill_ += length;
          return Result::kOk;
        }
        // With 20 bytes buffered and 100 arriving, take is 8 and the other 92 go to the body step.
        const size_t take = kHeaderSize - fill_;
        std::memcpy(buffer_.get() + fill_, data, take);
        fill_ = kHeaderSize;
        data += take;
        length -= take;
        const uint64_t total = totalLength(buffer_.get());
        if (total > kBufferSize) return refuse(total);
        setState(BS_PART_BODY);
        break;
      }
      case BS_PART_BODY: {
        const size_t total = static_cast<size_t>(totalLength(buffer_.get()));
        // fill_ never exceeds total in this state, so the subtraction cannot wrap; the result is 0
        // when the PDU is a bare header.
        const size_t missing = total - fill_;
        if (length < missing) {
          std::memcpy(buffer_.get() + fill_, data, length);
          fill_ += length;
          return Result::kOk;
        }
        std::memcpy(buffer_.get() + fill_, data, missing);
        data += missing;
        length -= missing;
        // Reset before the handler runs, because the handler may destroy the framer; the size
        // survives in the local total.
        fill_ = 0;
        setState(BS_IDLE);
        // The buffer is not touched again before the handler returns.
        if (!onPdu(buffer_.get(), total)) return Result::kStopped;
        break;
      }
    }
  }
  return Result::kOk;
}

}  // namespace cm
