/*
 * Builds the text of the idle screen and gathers the IPv4 addresses it shows. machineIpv4Addresses
 * supplies a list for IdleFacts, and idleScreenLines turns those facts into lines in display
 * order, with the name as the one large line.
 */
#include "idle_screen_text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

namespace demo {

std::vector<IdleLine> idleScreenLines(const IdleFacts& f) {
  std::vector<IdleLine> lines;
  lines.push_back({f.name, true});
  if (!f.endedSender.empty()) lines.push_back({"cast from " + f.endedSender + " ended", false});
  lines.push_back({"waiting for a cast", false});
  lines.push_back({"ports " + std::to_string(f.port) + " (Pellor) and " +
                       std::to_string(f.port + 2) + " (Pravik2)",
                   false});
  std::string addresses;
  for (const std::string& a : f.addresses) addresses += (addresses.empty() ? "" : ", ") + a;
  // Singular for exactly one address; an empty list reads "addresses none".
  lines.push_back({(f.addresses.size() == 1 ? "address " : "addresses ") +
                       (addresses.empty() ? std::string("none") : addresses),
                   false});
  std::string access;
  if (f.codeRequired && f.passwordRequired) {
    access = "a code and a password are required";
  } else if (f.codeRequired) {
    access = "a code is required";
  } else if (f.passwordRequired) {
    access = "a password is required";
  } else {
    access = "no code is required";
  }
  lines.push_back({access, false});
  return lines;
}

std::vector<std::string> machineIpv4Addresses() {
  std::vector<std::string> others;
  std::vector<std::string> loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return others;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs leaves ifa_addr null for an interface without an address, so test it before
    // reading the family.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text)) == nullptr) continue;
    const bool isLoopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    std::vector<std::string>& to = isLoopback ? loopback : others;
    // An address carried by two interfaces is listed once.
    if (std::find(to.begin(), to.end(), text) == to.end()) to.push_back(text);
  }
  freeifaddrs(list);
  return others.empty() ? loopback : others;
}

}  // namespace demo
