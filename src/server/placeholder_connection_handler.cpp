#include "server/placeholder_connection_handler.h"

#include "trace/trace.h"

namespace cm {

namespace {

// Holds one connection; both are freed together when it closes.
class HeldConnection : public ITcpConnectionUser {
 public:
  explicit HeldConnection(TcpConnection* connection) : connection_(connection) {
    connection_->setUser(this);
  }
  void onData(const char*, int) override {}
  void onWritable(int) override { connection_->cancelWrite(); }
  void onClose(int) override {
    connection_->closeAndDelete();
    delete this;
  }
  void onError(int reason) override { onClose(reason); }

 private:
  TcpConnection* connection_;
};

}  // namespace

void PlaceholderConnectionHandler::onNewConnection(TcpConnection* connection) {
  CM_TRACE(medialog::kTraceDebug, "%s: holding connection from %s", name_,
           connection->remoteAddressText().c_str());
  new HeldConnection(connection);
}

}  // namespace cm
