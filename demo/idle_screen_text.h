// What the idle screen says while no cast is shown: the receiver's name,
// how to reach it (ports, the machine's IPv4 addresses), whether a sender
// must give a code or password (never the secret itself), and that it waits
// for a cast, or, for a few seconds after one, whose cast ended.
#pragma once

#include <string>
#include <vector>

namespace demo {

struct IdleFacts {
  std::string name;
  int port = 8188;  // base port (Pellor); Pravik2 on port + 2
  std::vector<std::string> addresses;
  bool codeRequired = false;      // an auth code is set
  bool passwordRequired = false;  // a login password is set
  std::string endedSender;        // non-empty: "cast from NAME ended"
};

struct IdleLine {
  std::string text;
  bool large = false;  // the name, in the large face
};

std::vector<IdleLine> idleScreenLines(const IdleFacts& facts);

// The machine's IPv4 addresses in dotted form, loopback only when there is
// no other.
std::vector<std::string> machineIpv4Addresses();

}  // namespace demo
