// A TCP relay between a Pellor sender and the receiver under test: the
// sender connects to the relay's port, the relay connects to the receiver
// and passes every byte on, both ways, and records the type of each PDU the
// sender sent. What a sender program (pravik_cast) puts on the wire can so
// be checked while it casts to the real receiver. One connection at a time;
// a connection that ends closes the relay's other side too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class PellorRelay {
 public:
  PellorRelay() = default;
  ~PellorRelay();  // stop()
  PellorRelay(const PellorRelay&) = delete;
  PellorRelay& operator=(const PellorRelay&) = delete;

  // Listens on a free loopback port and relays what arrives there to
  // 127.0.0.1:target; false when no port could be opened.
  bool start(uint16_t target);
  uint16_t port() const { return port_; }
  // Ends the relay's connections and its thread.
  void stop();

  // The msgType of every whole PDU the sender sent, in order.
  std::vector<uint32_t> sent();
  size_t sentCount(uint32_t msgType);

 private:
  void run();
  void relay(int sender, int receiver);

  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};  // written by stop()
  uint16_t target_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint32_t> sent_;
};

}  // namespace testing_support
