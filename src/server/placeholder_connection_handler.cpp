#include "server/placeholder_connection_handler.h"

#include "trace/trace.h"

namespace cm {

void PlaceholderConnectionHandler::onNewConnection(TcpConnection* connection) {
  // No protocol is served here: the peer learns it at once, and a peer that
  // opens connections without end cannot pile them up (and use up the
  // process's descriptors) on a port that never answers.
  CM_TRACE(medialog::kTraceWarning, "%s: protocol not served, connection from %s closed", name_,
           connection->remoteAddressText().c_str());
  connection->closeAndDelete();
}

}  // namespace cm
