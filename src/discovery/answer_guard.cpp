#include "discovery/answer_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace cm {

namespace {
constexpr uint32_t kWindowMs = 1000;
// Interfaces come and go (DHCP, a new Wi-Fi): a source that is not on a known
// subnet makes the guard read them again, at most this often.
constexpr uint32_t kSubnetRereadMs = 2000;
// Beyond this many tracked sources, those without an answer in the last
// second are forgotten. With the total limit at most that many are live.
constexpr std::size_t kSourceTableTrim = 256;

bool isLoopback(uint32_t a) { return (a >> 24) == 127; }
bool isMulticastOrReserved(uint32_t a) { return (a >> 28) >= 0xE; }  // 224/4 and 240/4
bool within(uint32_t elapsedStart, uint32_t now) { return now - elapsedStart < kWindowMs; }
}  // namespace

std::vector<Ipv4Subnet> localIpv4Subnets() {
  std::vector<Ipv4Subnet> nets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nets;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    if (i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    Ipv4Subnet n;
    n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    nets.push_back(n);
  }
  freeifaddrs(list);
  return nets;
}

AnswerGuard::AnswerGuard(const platform::TickSource& clock, SubnetSource subnets, Limits limits)
    : clock_(clock), subnetSource_(std::move(subnets)), limits_(limits) {}

bool AnswerGuard::isBadSource(uint32_t address, uint16_t port,
                              const std::vector<Ipv4Subnet>& nets) {
  if (port == 0 || address == 0 || address == 0xFFFFFFFFu) return true;
  if (isMulticastOrReserved(address)) return true;
  // A subnet's own broadcast address (all host bits set) is no sender.
  for (const Ipv4Subnet& n : nets) {
    if (n.mask == 0 || n.mask == 0xFFFFFFFFu || n.mask == 0xFFFFFFFEu) continue;
    if ((address & n.mask) == (n.address & n.mask) && (address | n.mask) == 0xFFFFFFFFu)
      return true;
  }
  return false;
}

bool AnswerGuard::isLocal(uint32_t address) {
  if (isLoopback(address)) return true;
  auto onSubnet = [&] {
    return std::any_of(subnets_.begin(), subnets_.end(), [&](const Ipv4Subnet& n) {
      return n.mask != 0 && (address & n.mask) == (n.address & n.mask);
    });
  };
  if (onSubnet()) return true;
  const uint32_t now = clock_.nowMs();
  if (subnetsRead_ && now - subnetsReadMs_ < kSubnetRereadMs) return false;
  subnets_ = subnetSource_ ? subnetSource_() : std::vector<Ipv4Subnet>{};
  subnetsRead_ = true;
  subnetsReadMs_ = now;
  return onSubnet();
}

bool AnswerGuard::hasRoom(const std::deque<uint32_t>& times, std::size_t limit,
                          uint32_t now) const {
  if (limit == 0) return false;
  if (times.size() < limit) return true;
  // times holds at most limit entries: room when the oldest has aged out.
  return !within(times.front(), now);
}

void AnswerGuard::forgetIdleSources(uint32_t now) {
  if (sourceAnswers_.size() <= kSourceTableTrim) return;
  for (auto it = sourceAnswers_.begin(); it != sourceAnswers_.end();) {
    if (it->second.empty() || !within(it->second.back(), now))
      it = sourceAnswers_.erase(it);
    else
      ++it;
  }
}

AnswerGuard::Verdict AnswerGuard::check(uint32_t address, uint16_t port) {
  if (!subnetsRead_) {
    subnets_ = subnetSource_ ? subnetSource_() : std::vector<Ipv4Subnet>{};
    subnetsRead_ = true;
    subnetsReadMs_ = clock_.nowMs();
  }
  Verdict verdict = Verdict::kAnswer;
  const uint32_t now = clock_.nowMs();
  if (isBadSource(address, port, subnets_)) {
    verdict = Verdict::kBadSource;
    ++refusals_.badSource;
  } else if (!isLocal(address)) {
    verdict = Verdict::kNotLocal;
    ++refusals_.notLocal;
  } else {
    // Only answered sources get an entry, so refusals cannot grow the table.
    auto known = sourceAnswers_.find(address);
    static const std::deque<uint32_t> kNone;
    const std::deque<uint32_t>& before = known == sourceAnswers_.end() ? kNone : known->second;
    if (!hasRoom(before, limits_.perSourcePerSecond, now)) {
      verdict = Verdict::kSourceRate;
    } else if (!hasRoom(allAnswers_, limits_.totalPerSecond, now)) {
      verdict = Verdict::kTotalRate;
    } else {
      std::deque<uint32_t>& mine = sourceAnswers_[address];
      mine.push_back(now);
      if (mine.size() > limits_.perSourcePerSecond) mine.pop_front();
      allAnswers_.push_back(now);
      if (allAnswers_.size() > limits_.totalPerSecond) allAnswers_.pop_front();
      forgetIdleSources(now);
      return Verdict::kAnswer;
    }
    ++refusals_.overRate;
  }
  refusals_.lastAddress = address;
  refusals_.lastPort = port;
  return verdict;
}

bool AnswerGuard::takeReport(Refusals* out, bool final) {
  const uint32_t now = clock_.nowMs();
  if (refusals_.total() == 0) return false;
  if (!final && reported_ && now - lastReportMs_ < kWindowMs) return false;
  *out = refusals_;
  refusals_ = Refusals{};
  reported_ = true;
  lastReportMs_ = now;
  return true;
}

}  // namespace cm
