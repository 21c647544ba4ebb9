// Cuts a Pellor byte stream into whole PDUs (28-byte header, then bodyLen
// body bytes). Three receive states:
//
//   BS_IDLE (0)         nothing buffered: PDUs that lie whole in the input
//                       are handed on in place, without a copy
//   BS_PART_HEADER (1)  part of a header buffered
//   BS_PART_BODY (2)    a whole header and part of its body buffered
//
// Only PDUs split across reads are copied into the 8192-byte buffer. A PDU
// whose 28 + bodyLen exceeds 8192 bytes is refused as soon as its header is
// known, whether it arrived whole or split (the largest PDU of the protocol
// is a 1936-byte SetupCallRqst): the stream cannot be followed any further,
// and the owner closes the connection. Every state change is traced at
// DEBUGINFO "BufferState from %d to %d".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace cm {

class PellorFramer {
 public:
  static constexpr size_t kBufferSize = 8192;

  enum BufferState : int { BS_IDLE = 0, BS_PART_HEADER = 1, BS_PART_BODY = 2 };

  enum class Result {
    kOk,         // every byte taken; a partial PDU may wait in the buffer
    kStopped,    // the PDU handler asked to stop; the rest was not looked at
    kOversized,  // a header announced more than kBufferSize bytes
  };

  // A whole PDU; the bytes are valid only during the call. Returns false to
  // stop at once (its owner has gone away); the framer then touches nothing
  // more.
  using PduHandler = std::function<bool(const uint8_t* pdu, size_t length)>;

  // Hands on every complete PDU in order as soon as its last byte is in.
  // After kOversized the framer refuses everything (the stream is lost).
  Result feed(const uint8_t* data, size_t length, const PduHandler& onPdu);

  BufferState state() const { return state_; }
  size_t fill() const { return fill_; }
  // Total size announced by the refused header (kOversized), else 0.
  uint64_t refusedLength() const { return refusedLength_; }

 private:
  void setState(BufferState next);
  // total = 28 + bodyLen of the header at p, in 64 bits (no wrap).
  static uint64_t totalLength(const uint8_t* header);
  Result refuse(uint64_t total);

  // Allocated when the first PDU arrives split: a connection whose PDUs
  // arrive whole (or that sends nothing) holds none.
  uint8_t* buffer();

  std::unique_ptr<uint8_t[]> buffer_;
  size_t fill_ = 0;
  BufferState state_ = BS_IDLE;
  uint64_t refusedLength_ = 0;
};

}  // namespace cm
