// Which discovery requests the name service answers.
//
// A 12-byte request draws a 384-byte answer, sent to whatever source address
// the datagram names, so an open responder is a traffic amplifier for anyone
// who can spoof a victim's address. The guard answers only senders that can
// be on the local network (a directly connected IPv4 subnet of this host, or
// loopback), never source port 0 nor a broadcast, multicast or unspecified
// source, and caps the answers per source address and in all within any one
// second. Senders on the local network, which ask a few times, see no
// difference.
//
// Pure logic: time comes from a tick source and the local subnets from a
// function, so tests drive both. Not thread-safe; the name service uses it on
// the IO thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/tick_clock.h"

namespace cm {

struct Ipv4Subnet {
  uint32_t address = 0;  // host byte order
  uint32_t mask = 0;     // host byte order
};

// The IPv4 subnets of this host's interfaces that are up (getifaddrs).
std::vector<Ipv4Subnet> localIpv4Subnets();

class AnswerGuard {
 public:
  enum class Verdict {
    kAnswer,
    kBadSource,   // port 0, or an unspecified, broadcast or multicast address
    kNotLocal,    // not on a directly connected subnet nor loopback
    kSourceRate,  // this source had its answers in the last second
    kTotalRate,   // every source together had theirs
  };

  struct Limits {
    std::size_t perSourcePerSecond = 20;
    std::size_t totalPerSecond = 200;
  };

  // What was refused since the last report.
  struct Refusals {
    uint32_t badSource = 0;
    uint32_t notLocal = 0;
    uint32_t overRate = 0;
    uint32_t lastAddress = 0;  // host order
    uint16_t lastPort = 0;
    uint32_t total() const { return badSource + notLocal + overRate; }
  };

  using SubnetSource = std::function<std::vector<Ipv4Subnet>()>;

  AnswerGuard(const platform::TickSource& clock, SubnetSource subnets, Limits limits);
  AnswerGuard(const platform::TickSource& clock, SubnetSource subnets)
      : AnswerGuard(clock, std::move(subnets), Limits{}) {}

  // Decides for one request from address:port (host order) and, when it is
  // answered, counts the answer against both limits.
  Verdict check(uint32_t address, uint16_t port);

  // At most once a second (final: now, as when the service closes), and only
  // when something was refused since the last report: hands out the
  // refusals and starts counting anew.
  bool takeReport(Refusals* out, bool final = false);

 private:
  bool isLocal(uint32_t address);
  static bool isBadSource(uint32_t address, uint16_t port, const std::vector<Ipv4Subnet>& nets);
  // true when fewer than limit answers in times lie within the last second.
  bool hasRoom(const std::deque<uint32_t>& times, std::size_t limit, uint32_t now) const;
  void forgetIdleSources(uint32_t now);

  const platform::TickSource& clock_;
  SubnetSource subnetSource_;
  Limits limits_;
  std::vector<Ipv4Subnet> subnets_;
  uint32_t subnetsReadMs_ = 0;
  bool subnetsRead_ = false;
  // Send times of the answers of the last second, oldest first.
  std::deque<uint32_t> allAnswers_;
  std::unordered_map<uint32_t, std::deque<uint32_t>> sourceAnswers_;
  Refusals refusals_;
  uint32_t lastReportMs_ = 0;
  bool reported_ = false;
};

}  // namespace cm
