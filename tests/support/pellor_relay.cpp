#include "support/pellor_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "pellor/pellor_pdu.h"
#include "support/loopback.h"

namespace testing_support {
namespace {

// Writes all of buf; false when the peer has gone.
bool sendAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

PellorRelay::~PellorRelay() { stop(); }

bool PellorRelay::start(uint16_t target) {
  target_ = target;
  if (::pipe(wakeFd_) != 0) return false;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof(a);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void PellorRelay::stop() {
  if (thread_.joinable()) {
    const char c = 0;
    (void)!::write(wakeFd_[1], &c, 1);
    thread_.join();
  }
  for (int* fd : {&listenFd_, &wakeFd_[0], &wakeFd_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<uint32_t> PellorRelay::sent() {
  std::lock_guard<std::mutex> l(lock_);
  return sent_;
}

size_t PellorRelay::sentCount(uint32_t msgType) {
  std::lock_guard<std::mutex> l(lock_);
  return static_cast<size_t>(std::count(sent_.begin(), sent_.end(), msgType));
}

void PellorRelay::run() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    const int sender = ::accept(listenFd_, nullptr, nullptr);
    if (sender < 0) continue;
    const int receiver = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(target_);
    if (receiver >= 0 &&
        ::connect(receiver, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
      relay(sender, receiver);
    }
    if (receiver >= 0) ::close(receiver);
    ::close(sender);
  }
}

void PellorRelay::relay(int sender, int receiver) {
  std::vector<uint8_t> pending;  // the sender's bytes not yet a whole PDU
  uint8_t buf[16384];
  for (;;) {
    pollfd p[3] = {{sender, POLLIN, 0}, {receiver, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) continue;
    if (p[2].revents != 0) return;
    if (p[0].revents != 0) {
      const ssize_t n = ::recv(sender, buf, sizeof(buf), 0);
      if (n <= 0 || !sendAll(receiver, buf, static_cast<size_t>(n))) return;
      pending.insert(pending.end(), buf, buf + n);
      cm::PellorPduHeader h;
      while (cm::PellorPdu::decodeHeader(pending.data(), pending.size(), &h) == 0 &&
             pending.size() >= cm::PellorPdu::kHeaderSize + h.bodyLen) {
        {
          std::lock_guard<std::mutex> l(lock_);
          sent_.push_back(h.msgType);
        }
        pending.erase(pending.begin(), pending.begin() + cm::PellorPdu::kHeaderSize + h.bodyLen);
      }
    }
    if (p[1].revents != 0) {
      const ssize_t n = ::recv(receiver, buf, sizeof(buf), 0);
      if (n <= 0 || !sendAll(sender, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace testing_support
