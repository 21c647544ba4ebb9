#include "core/send_queue.h"

#include <cerrno>
#include <cstring>

#include "core/tcp_connection.h"
#include "trace/trace.h"

namespace cm {

namespace {

// EINTR is treated like a full socket: the writable notification brings the
// next attempt, so an interrupted send never ends a session.
bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == 10035;
}

}  // namespace

ssize_t TcpConnectionWriter::writeSome(const char* data, size_t length) {
  return connection_->sendBytes(data, length);
}

int TcpConnectionWriter::scheduleWrite() { return connection_->scheduleWrite(); }

int TcpConnectionWriter::cancelWrite() { return connection_->cancelWrite(); }

SendQueue::SendQueue(TraceStyle style) : style_(style) {}

int SendQueue::enqueue(const char* bytes, size_t length) {
  if (length == 0) return 0;  // nothing to send; an empty block would read as a failed send
  if (blocks_.empty() && length <= kStagingSize - staging_.size()) {
    // Sized to what is staged: a connection that is never answered, or
    // whose answers have all left, holds no staging memory.
    staging_.insert(staging_.end(), bytes, bytes + length);
    return 0;
  }
  if (queuedBytes_ >= kHighWaterMark) return -1;
  Block block;
  block.bytes.assign(bytes, bytes + length);
  blocks_.push_back(std::move(block));
  queuedBytes_ += length;
  return 0;
}

int SendQueue::flush(IByteWriter& writer) {
  const int unsent = static_cast<int>(stagedBytes());
  CM_TRACE(medialog::kTraceDebug,
           style_ == TraceStyle::kPellor ? "session, doSend buf:%d.\n" : "session, doSend buf:%d.",
           unsent);
  if (unsent != 0) {
    ssize_t n = writer.writeSome(staging_.data() + readPos_, static_cast<size_t>(unsent));
    if (n == 0) {
      if (style_ == TraceStyle::kPellor)
        CM_TRACE(medialog::kTraceDebug, "session, doSend buf len:%d n:%d.\n", unsent, 0);
      else
        CM_TRACE(medialog::kTraceDebug, "session, doSend buf len:%d n:%d.", unsent, 0);
      return -1;
    }
    if (n < 0) {
      const int error = errno;
      if (wouldBlock(error)) return writer.scheduleWrite() == -2 ? -2 : 0;
      if (style_ == TraceStyle::kPellor)
        CM_TRACE(medialog::kTraceDebug, "session, doSend buf len:%d n:%d errno:%d.\n", unsent, -1,
                 error);
      else
        CM_TRACE(medialog::kTraceDebug, "session, doSend buf len:%d n:%d errno:%d.", unsent, -1,
                 error);
      return -1;
    }
    if (n > unsent) n = unsent;  // a writer never takes more than offered
    if (n < unsent) {
      // Keep the unsent tail at the front so later bytes append behind it.
      staging_.erase(staging_.begin(), staging_.begin() + static_cast<ptrdiff_t>(readPos_ + n));
      readPos_ = 0;
      return writer.scheduleWrite() == -2 ? -2 : 0;
    }
    releaseStaging();
  }
  return sendQueued(writer);
}

// Reached only with staging empty, which keeps the byte order.
int SendQueue::sendQueued(IByteWriter& writer) {
  CM_TRACE(medialog::kTraceDebug, "session, sendQueuedMsg.");
  if (blocks_.empty()) return writer.cancelWrite() == -2 ? -2 : 0;
  Block& head = blocks_.front();
  const size_t unsent = head.unsent();
  ssize_t n = writer.writeSome(head.bytes.data() + head.readPos, unsent);
  if (n < 0 && wouldBlock(errno)) return writer.scheduleWrite() == -2 ? -2 : 0;
  // enqueue stores no empty block, so 0 here is a failed send and not an empty request. The head
  // block is dropped with its unsent bytes, and the count shrinks to match.
  if (n <= 0) {
    queuedBytes_ -= unsent;
    blocks_.pop_front();
    return -1;
  }
  const size_t sent = static_cast<size_t>(n) < unsent ? static_cast<size_t>(n) : unsent;
  queuedBytes_ -= sent;
  if (sent < unsent) {
    // The block stays at the head, and the next attempt resumes at readPos.
    head.readPos += sent;
    return writer.scheduleWrite() == -2 ? -2 : 0;
  }
  blocks_.pop_front();
  if (blocks_.empty()) writer.cancelWrite();
  return 0;
}

int SendQueue::queueFor(const TcpConnection* connection, const char* bytes, size_t length) {
  if (connection == nullptr) {
    CM_TRACE(medialog::kTraceError, "session send, no connection!");
    return -2;
  }
  if (enqueue(bytes, length) != 0) {
    CM_TRACE(medialog::kTraceWarning, "session send queue full, %u bytes dropped.",
             static_cast<unsigned>(length));
    return -1;
  }
  return 0;
}

int SendQueue::flushTo(TcpConnection* connection) {
  if (connection == nullptr) return -2;
  TcpConnectionWriter writer(connection);
  return flush(writer);
}

void SendQueue::releaseStaging() {
  std::vector<char>().swap(staging_);
  readPos_ = 0;
}

void SendQueue::clear() {
  releaseStaging();
  blocks_.clear();
  queuedBytes_ = 0;
}

}  // namespace cm
