// Stand-in for a control protocol's session manager: takes every accepted
// connection, discards what it receives and frees the connection when the
// peer closes, so that nothing leaks while no protocol is wired to a port.
#pragma once

#include "core/tcp_connection.h"

namespace cm {

class PlaceholderConnectionHandler : public INewConnectionHandler {
 public:
  explicit PlaceholderConnectionHandler(const char* name) : name_(name) {}
  virtual ~PlaceholderConnectionHandler() = default;

  // IO thread. Attaches a user that owns the connection from then on.
  void onNewConnection(TcpConnection* connection) override;

 private:
  const char* name_;
};

}  // namespace cm
