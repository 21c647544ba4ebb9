// The non-blocking send path of a control session: one contiguous staging
// buffer of at most 64 KiB for the common case, and a FIFO of per-message
// blocks that takes over while the socket is backed up. The staging buffer
// holds only what is queued: it grows with the bytes enqueued and its
// memory is released as soon as they have all left, so thousands of idle
// sessions hold no send memory.
//
//   enqueue(bytes) --> [staging buffer: unsent bytes]   (no allocation)
//                  \-> [block][block][block]...          (socket backed up)
//   flush()        --> one send of the staged bytes, then at most one block
//
// Bytes leave in the order enqueue() took them: the staging buffer first,
// then the blocks in FIFO order. As long as any block is queued, new bytes
// are queued too, so nothing overtakes older bytes.
//
// The queue writes through IByteWriter, so it can be driven without a socket.
// IO thread only; no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace cm {

class TcpConnection;

// The socket side of a send queue.
class IByteWriter {
 public:
  // One non-blocking send. Returns the number of bytes taken (0 to length),
  // or -1 with errno set (EAGAIN/EWOULDBLOCK when the socket is full).
  virtual ssize_t writeSome(const char* data, size_t length) = 0;
  // Ask for / stop writable notifications: 0, or -2 without a reactor.
  virtual int scheduleWrite() = 0;
  virtual int cancelWrite() = 0;

 protected:
  ~IByteWriter() = default;
};

// Writes to an accepted connection (non-blocking send, writable wake-ups on
// the connection's reactor).
class TcpConnectionWriter : public IByteWriter {
 public:
  explicit TcpConnectionWriter(TcpConnection* connection) : connection_(connection) {}
  ssize_t writeSome(const char* data, size_t length) override;
  int scheduleWrite() override;
  int cancelWrite() override;

 private:
  TcpConnection* connection_;
};

class SendQueue {
 public:
  static constexpr size_t kStagingSize = 65536;
  // While the queued blocks hold this many bytes or more, enqueue refuses.
  static constexpr size_t kHighWaterMark = 16384;

  // Which family of trace texts flush() writes (the two control protocols
  // word their lines slightly differently).
  enum class TraceStyle { kPravik2, kPellor };

  explicit SendQueue(TraceStyle style = TraceStyle::kPravik2);
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Takes a copy of the bytes: 0 when stored, -1 when the queue is at or
  // above its high-water mark (the bytes are dropped). Sends nothing.
  int enqueue(const char* bytes, size_t length);

  // Sends what the writer takes without blocking: the staged bytes once,
  // then, when they all left, the head block once. Asks the writer for a
  // writable notification while bytes remain and cancels it once all left.
  // 0 (done, or waiting for the socket), -1 (send failed: 0 bytes taken or
  // an error other than would-block), -2 (the writer has no reactor).
  int flush(IByteWriter& writer);

  // Drops everything not yet sent.
  void clear();

  // The first half of a control session's send: 0 when stored, -2 when the
  // session has no connection any more, -1 when the queue is full (the
  // bytes are dropped); each failure is traced. Sends nothing.
  int queueFor(const TcpConnection* connection, const char* bytes, size_t length);
  // The second half: flush() to the connection's socket (-2 without one).
  int flushTo(TcpConnection* connection);

  size_t stagedBytes() const { return staging_.size() - readPos_; }
  // Memory the staging buffer holds (0 while nothing is staged).
  size_t stagingCapacity() const { return staging_.capacity(); }
  size_t queuedBytes() const { return queuedBytes_; }
  size_t queuedBlocks() const { return blocks_.size(); }
  bool empty() const { return stagedBytes() == 0 && blocks_.empty(); }

 private:
  struct Block {
    std::vector<char> bytes;
    size_t readPos = 0;
    size_t unsent() const { return bytes.size() - readPos; }
  };

  int sendQueued(IByteWriter& writer);

  TraceStyle style_;
  // Releases the staging buffer's memory.
  void releaseStaging();

  std::vector<char> staging_;  // staged bytes from readPos_ on
  size_t readPos_ = 0;
  std::deque<Block> blocks_;
  size_t queuedBytes_ = 0;  // unsent bytes held by blocks_
};

}  // namespace cm
