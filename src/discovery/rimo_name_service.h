// The Rimo name service: answers the discovery requests that reach its UDP
// port (all IPv4 interfaces, so broadcasts too) with the receiver's name and
// the TCP port of the control protocol the sender asked about. Only senders
// that can be on the local network are answered, at a bounded rate (see
// answer_guard.h), so the service cannot be used to amplify traffic.
//
// Lifetime: created and opened by the server on the application's thread,
// which registers it with the IO thread's reactor; datagrams are handled on
// the IO thread; close() (or the destructor) removes it from the reactor and
// waits until a dispatch in progress has finished, so the object may be
// deleted right after close() returns, from any thread.
#pragma once

#include <ace/SOCK_Dgram.h>

#include <cstdint>
#include <string>

#include "core/guarded_event_handler.h"
#include "discovery/answer_guard.h"
#include "discovery/rimo_codec.h"
#include "platform/tick_clock.h"

class ACE_Reactor;

namespace cm {

class LibrarySettings;

class RimoNameService : public GuardedEventHandler {
 public:
  // udpPort: the port to listen on (the "name_service_port" setting, 0 for an
  // ephemeral one). basePort: the port of the Pellor listener; a value the
  // listeners would reject (1024 or below) is announced as their default
  // 8188. Pravik2 senders are told basePort + 2 (16-bit arithmetic).
  // settings: read for "auth_code" at each request; null announces no code.
  // clock and subnets feed the guard that decides which sources are answered
  // (see answer_guard.h); the defaults are the system's.
  RimoNameService(ACE_Reactor* reactor, uint16_t udpPort, const std::string& receiverName,
                  uint16_t basePort, const LibrarySettings* settings,
                  const platform::TickSource& clock = platform::systemTickSource(),
                  AnswerGuard::SubnetSource subnets = localIpv4Subnets);
  ~RimoNameService() override;

  RimoNameService(const RimoNameService&) = delete;
  RimoNameService& operator=(const RimoNameService&) = delete;

  // Binds 0.0.0.0:udpPort (no address reuse) and registers for input. true on
  // success; failures are traced and leave the service closed.
  bool open();
  // Removes the handler from the reactor without a handle_close callback,
  // waits for a dispatch in progress to end and closes the socket. Safe to
  // call more than once; never from inside the service's own callback.
  void close();

  bool isOpen() const;
  // The bound port (useful with udpPort 0), or 0 when closed.
  uint16_t boundPort() const;
  const std::string& devSeq() const { return devSeq_; }
  uint16_t basePort() const { return basePort_; }

  // ACE_Event_Handler: IO thread.
  ACE_HANDLE get_handle() const override;
  // Handles one datagram; always stays registered.
  int handle_input(ACE_HANDLE fd) override;
  // Called only when the reactor closes with the service still registered.
  int handle_close(ACE_HANDLE fd, ACE_Reactor_Mask mask) override;

 private:
  // Builds the answer to one datagram; false when it is not to be answered.
  // Traces refusals. Reads the auth code at each call.
  bool answer(const uint8_t* data, std::size_t size, const char* peer, rimo::ResponseBytes* out,
              rimo::Response* fields) const;
  // One WARNING a second at most (final: whatever is left, at close),
  // summing up the requests left unanswered.
  void traceRefusals(bool final = false);

  ACE_Reactor* reactor_;
  uint16_t udpPort_;
  std::string receiverName_;
  uint16_t basePort_;
  const LibrarySettings* settings_;
  ACE_SOCK_Dgram socket_;
  bool registered_ = false;
  std::string devSeq_;
  AnswerGuard guard_;
};

}  // namespace cm
