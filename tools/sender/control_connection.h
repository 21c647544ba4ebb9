// ControlConnection: the TCP connection of one of the sender's control
// clients (PellorClient, Pravik2Client), whatever the protocol: connect and
// close, whole messages sent, the received bytes cut into messages by the
// protocol (cut()), waiting for one answer while the other messages are kept
// for poll(), and the text of the last failure.
// Not thread-safe; one thread drives a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "sender/media_socket.h"

namespace sender {

template <class Message>
class ControlConnection {
 public:
  // Receiver messages kept for poll() while a request waits for its answer;
  // more are dropped.
  static constexpr size_t kMaxPending = 64;

  ControlConnection() = default;
  virtual ~ControlConnection() { closeSocket(); }
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  bool connect(const std::string& host, uint16_t port, int timeoutMs) {
    close();
    std::string why;
    fd_ = connectTcp(host, port, timeoutMs, &why);
    if (fd_ < 0) {
      failure_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " + why;
      return false;
    }
    return true;
  }
  void close() {
    closeSocket();
    onClosed();
  }
  bool isConnected() const { return fd_ >= 0; }
  // The local IPv4 address of the connection (first dotted part in the most
  // significant byte), 0 when not connected.
  uint32_t localAddress() const {
    if (fd_ < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohl(a.sin_addr.s_addr);
  }

  // Waits up to timeoutMs for the next receiver message. False on a timeout
  // or when the connection ended (isConnected() then says which).
  bool poll(int timeoutMs, Message* out) {
    if (!pending_.empty()) {
      *out = std::move(pending_.front());
      pending_.pop_front();
      return true;
    }
    const int64_t deadline = nowMs() + std::max(0, timeoutMs);
    for (;;) {
      if (takeMessage(out)) return true;
      const int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
      if (readSome(wait) <= 0) return takeMessage(out);
    }
  }

  const std::string& failure() const { return failure_; }

 protected:
  // Cuts the next whole message out of `in` (taking its bytes): 1 when one
  // was taken, 0 when none is complete yet, -1 when the stream is broken
  // (failure() set; the connection then closes).
  virtual int cut(std::vector<uint8_t>& in, Message* out) = 0;
  // Called after each read: false when the bytes waiting can never become a
  // message (failure() set; the connection then closes).
  virtual bool inputSound(const std::vector<uint8_t>&) { return true; }
  // The connection has been closed.
  virtual void onClosed() {}

  // Sends every byte. False when not connected or the send failed (then the
  // connection is closed); failure() says which.
  bool sendAll(const uint8_t* data, size_t size) {
    if (fd_ < 0) {
      failure_ = "not connected";
      return false;
    }
    if (!writeAll(fd_, data, size)) {
      failure_ = "send failed";
      close();
      return false;
    }
    return true;
  }

  // Waits up to timeoutMs for the first message `wanted` accepts; the others
  // read meanwhile are kept for poll(). When none came, failure() is
  // `noAnswer` unless something else failed.
  template <class Wanted>
  bool waitFor(Wanted wanted, int timeoutMs, Message* out, const std::string& noAnswer) {
    const int64_t deadline = nowMs() + timeoutMs;
    std::deque<Message> other;
    bool found = false;
    for (;;) {
      Message m;
      if (takeMessage(&m)) {
        if (wanted(m)) {
          *out = std::move(m);
          found = true;
          break;
        }
        if (pending_.size() + other.size() < kMaxPending) other.push_back(std::move(m));
        continue;
      }
      const int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
      if (wait == 0 || readSome(wait) < 0) break;
    }
    for (auto& m : other) pending_.push_back(std::move(m));
    if (!found && failure_.empty()) failure_ = noAnswer;
    return found;
  }

  std::string failure_;

 private:
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
  }

  bool takeMessage(Message* out) {
    const int taken = cut(in_, out);
    if (taken < 0) close();
    return taken > 0;
  }

  // Reads what arrives within waitMs: 1 bytes read, 0 nothing, -1 closed.
  int readSome(int waitMs) {
    if (fd_ < 0) return -1;
    const int got = readAvailable(fd_, waitMs, &in_);
    if (got < 0) {
      failure_ = "the receiver closed the connection";
      close();
      return -1;
    }
    if (got > 0 && !inputSound(in_)) {
      close();
      return -1;
    }
    return got;
  }

  int fd_ = -1;
  std::vector<uint8_t> in_;
  std::deque<Message> pending_;
};

}  // namespace sender
