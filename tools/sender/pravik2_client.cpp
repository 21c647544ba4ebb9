/*
 * Runs a sender's control connection as NUL-ended texts: sendText() writes them, while received
 * bytes collect in in_ until takeMessage() finds a whole text to decode. login() and setup() send
 * a request and block in waitFor(), which puts messages of other types in pending_, where poll()
 * looks first. The token kept by login() and the session kept by setup() go into later messages,
 * so the order is connect, login, setup, then updates and hangup. A failed send or read closes the
 * socket and leaves the reason in failure_.
 */
#include "sender/pravik2_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "sender/media_socket.h"

namespace sender {
namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Pravik2Client::~Pravik2Client() { close(); }

bool Pravik2Client::connect(const std::string& host, uint16_t port, int timeoutMs) {
  close();
  std::string why;
  fd_ = connectTcp(host, port, timeoutMs, &why);
  if (fd_ < 0) {
    failure_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " + why;
    return false;
  }
  return true;
}

// May be called repeatedly, since fd_ becomes -1 after the first call. A half-received text is
// dropped, but pending_ stays, so messages already decoded can still be polled.
void Pravik2Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
}

bool Pravik2Client::sendText(const std::string& text) {
  if (fd_ < 0) {
    failure_ = "not connected";
    return false;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  if (!writeAll(fd_, bytes.data(), bytes.size())) {
    failure_ = "send failed";
    close();
    return false;
  }
  return true;
}

// Returns false only when in_ holds no NUL, meaning more bytes must be read. Empty texts are
// skipped uncounted, undecodable ones raise badMessages_, and the search goes on behind them.
bool Pravik2Client::takeMessage(Pravik2Message* out) {
  for (;;) {
    auto nul = std::find(in_.begin(), in_.end(), uint8_t{0});
    if (nul == in_.end()) return false;
    std::string text(in_.begin(), nul);
    in_.erase(in_.begin(), nul + 1);
    if (text.empty()) continue;
    std::string why;
    if (decodeReceiverMessage(text, out, &why)) return true;
    ++badMessages_;
  }
}

int Pravik2Client::readSome(int waitMs) {
  if (fd_ < 0) return -1;
  const int got = readAvailable(fd_, waitMs, &in_);
  if (got < 0) {
    failure_ = "the receiver closed the connection";
    close();
    return -1;
  }
  // A text without its NUL can never be more than this; the stream is broken.
  if (got > 0 && in_.size() > kMaxMessage &&
      std::find(in_.begin(), in_.end(), uint8_t{0}) == in_.end()) {
    failure_ = "receiver message too long";
    close();
    return -1;
  }
  return got;
}

bool Pravik2Client::poll(int timeoutMs, Pravik2Message* out) {
  if (!pending_.empty()) {
    *out = pending_.front();
    pending_.erase(pending_.begin());
    return true;
  }
  // The deadline is fixed once, so a text arriving in pieces cannot stretch the wait. With a
  // timeout of 0 one read is still tried.
  int64_t deadline = nowMs() + std::max(0, timeoutMs);
  for (;;) {
    if (takeMessage(out)) return true;
    int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
    if (readSome(wait) <= 0) return takeMessage(out);
  }
}

bool Pravik2Client::waitFor(const std::string& type, int timeoutMs, Pravik2Message* out) {
  int64_t deadline = nowMs() + timeoutMs;
  std::vector<Pravik2Message> other;
  bool found = false;
  for (;;) {
    Pravik2Message m;
    if (takeMessage(&m)) {
      if (m.msg == type) {
        *out = m;
        found = true;
        break;
      }
      // The limit covers both lists: with 60 messages in pending_, four more are kept here and
      // later ones are dropped.
      if (pending_.size() + other.size() < kMaxPending) other.push_back(m);  // kept for poll()
      continue;
    }
    int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
    // A 0 from readSome() is not an end; the loop recomputes the remaining time and stops once it
    // is 0.
    if (wait == 0 || readSome(wait) < 0) break;
  }
  pending_.insert(pending_.end(), other.begin(), other.end());
  // A reason already set by readSome(), such as a closed connection, is more exact and is not
  // overwritten.
  if (!found && failure_.empty()) failure_ = "no " + type + " from the receiver";
  return found;
}

bool Pravik2Client::login(const std::string& user, const std::string& pass, int timeoutMs,
                          Pravik2Message* rsp) {
  failure_.clear();
  if (!sendText(encodeLogin(user, pass, seq_++))) return false;
  if (!waitFor("login_rsp", timeoutMs, rsp)) return false;
  // A refused login also clears the token of an earlier one.
  token_ = rsp->error == 0 ? rsp->tokon : std::string();
  return true;
}

bool Pravik2Client::setup(Pravik2SetupRequest request, int timeoutMs, Pravik2Message* rsp) {
  failure_.clear();
  request.tokon = token_;
  request.seq = seq_++;
  if (!sendText(encodeSetup(request))) return false;
  if (!waitFor("setup_rsp", timeoutMs, rsp)) return false;
  if (rsp->error == 0) session_ = rsp->session;
  return true;
}

bool Pravik2Client::sendUpdate(int ctrl, int value) {
  return sendText(encodeUpdate(token_, seq_++, session_, ctrl, value));
}

bool Pravik2Client::hangup() { return sendText(encodeHangup(token_, seq_++, session_)); }

}  // namespace sender
