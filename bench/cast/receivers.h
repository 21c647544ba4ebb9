// The receiver processes the bench driver starts (as subcommands of
// pravik_bench, each in a process of its own so that its CPU time and
// memory can be read alone).
#pragma once

#include <string>
#include <vector>

namespace bench {

// Socket buffer the floor asks for: the same as a Pravik media endpoint.
constexpr int kFloorReceiveBuffer = 262144;

// The floor: one thread per port, each a blocking recvmsg (batch 1) or
// recvmmsg (MSG_WAITFORONE, up to 64) loop that only counts datagrams into
// the shared block. Runs until killed.
int runFloor(const std::vector<int>& ports, int batch, const std::string& sharedPath);

// The bench host: loads libpravik from `library` at run time, starts it on
// `basePort`, records every onVideo (time and the unit's last bytes) and
// counts callbacks into the shared block. Commands arrive on stdin, one
// byte each, answered on stdout: 's' channel figures, 't' trace rates,
// 'q' quit. It writes 'R' once InitPravik succeeded ('F' when it failed).
int runHost(const std::string& library, int basePort, int mediaPortMin,
            const std::string& sharedPath);

}  // namespace bench
