// Stand-in for a control protocol's session manager while no protocol is
// wired to a port: every accepted connection is closed and freed at once.
#pragma once

#include "core/tcp_connection.h"

namespace cm {

class PlaceholderConnectionHandler : public INewConnectionHandler {
 public:
  explicit PlaceholderConnectionHandler(const char* name) : name_(name) {}
  virtual ~PlaceholderConnectionHandler() = default;

  // IO thread. Closes and frees the connection.
  void onNewConnection(TcpConnection* connection) override;

 private:
  const char* name_;
};

}  // namespace cm
