// A TCP listener on the IO thread's reactor; every accepted socket becomes a
// TcpConnection handed to the INewConnectionHandler.
#pragma once

#include <ace/INET_Addr.h>

#include <cstdint>
#include <memory>

#include "core/liveness_flag.h"

namespace cm {

class IOThread;
class INewConnectionHandler;
struct TcpAcceptorImpl;

class TcpAcceptor {
 public:
  TcpAcceptor(IOThread* thread, INewConnectionHandler* handler);
  ~TcpAcceptor();  // stops listening; hand-offs still queued are dropped

  // IO thread only. 0, -1 (open failed) or -4 (already listening).
  int startListen(uint16_t port);
  int stopListen();
  // The bound port (useful after startListen(0)); 0 when not listening.
  uint16_t boundPort() const;
  // Accepts that failed for lack of descriptors or memory since the listener
  // opened (each one is followed by a rest, or falls within one). IO thread.
  int failedAccepts() const;
  // errno of the last startListen that failed to open (0 when none failed).
  int lastOpenError() const { return lastOpenError_; }

 private:
  IOThread* thread_;
  INewConnectionHandler* handler_;
  std::unique_ptr<TcpAcceptorImpl> impl_;
  ACE_INET_Addr listenAddr_;
  int lastOpenError_ = 0;
  // True while this acceptor (and so its handler) exists. Every connection it
  // accepts holds a token, so a NewConnectionEvent still queued when the
  // acceptor's owner goes away frees its connection instead of calling a
  // handler that no longer exists. Declared last: it turns false before the
  // other members go.
  LivenessFlag alive_;
};

}  // namespace cm
