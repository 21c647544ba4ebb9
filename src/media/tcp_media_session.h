// Media over TCP for one medium of a channel: a listener on the medium's
// receive port that accepts the sender's media connection and cuts its byte
// stream into RTP packets (see pravik_media_tcp_session_framing.h) for the
// data callback. The listener stays open, so a sender may reconnect.
//
// One connection is served at a time. With a source policy that takes the
// sender only (MediaSourceFilter), a connection from any other address, and
// any new one while the held one is open, is refused and closed (counted);
// without a policy, or with "media_source" "any", a new one replaces the
// held one. The
// parser is reset whenever a connection ends or a new one is taken, so no
// partial frame of one connection is joined to the bytes of the next. A
// framing violation (a length above 2000) closes that connection.
//
// Everything runs on the IO thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/tcp_connection.h"
#include "media/media_source_filter.h"
#include "media/tcp_media_frame_parser.h"

namespace cm {

class IOThread;
class TcpAcceptor;

class TcpMediaSession : public INewConnectionHandler, public ITcpConnectionUser {
 public:
  using DataCallback = TcpMediaFrameParser::Callback;

  enum State {
    kCreated = 0,
    kListening = 1,
    kConnected = 2,
    kClosedByPeer = 4,
    kClosed = 5,
  };

  // `port` 0 listens on a free port (see listenPort()). Without a `thread`
  // open() fails.
  TcpMediaSession(uint16_t port, int mediaType, IOThread* thread);
  ~TcpMediaSession() override;

  TcpMediaSession(const TcpMediaSession&) = delete;
  TcpMediaSession& operator=(const TcpMediaSession&) = delete;

  // Replaces the installed callback.
  void setDataCallback(DataCallback callback);

  // Which connections are taken (see above).
  void setSourcePolicy(const MediaSourcePolicy& policy) { sourceFilter_.setPolicy(policy); }

  // Starts listening (IO thread). False when the port cannot be listened on.
  bool open();
  // Ends the connection, stops listening and frees the receive buffer.
  void close();

  // INewConnectionHandler
  void onNewConnection(TcpConnection* connection) override;

  // ITcpConnectionUser
  void onData(const char* data, int length) override;
  void onWritable(int) override {}
  void onClose(int reason) override;
  void onError(int reason) override;

  int state() const { return state_; }
  int mediaType() const { return mediaType_; }
  uint16_t port() const { return port_; }
  // The port listened on (the bound one when constructed with 0); 0 when not
  // listening.
  uint16_t listenPort() const;
  TcpConnection* connection() const { return connection_; }
  const TcpMediaFrameParser& parser() const { return parser_; }

 private:
  void setState(int state);
  // Detaches from and frees the held connection, and resets the parser.
  void dropConnection();

  IOThread* thread_;
  TcpConnection* connection_ = nullptr;  // owned while set
  std::unique_ptr<TcpAcceptor> acceptor_;
  uint16_t port_;
  int mediaType_;
  int state_ = kCreated;
  TcpMediaFrameParser parser_;
  DataCallback callback_;
  MediaSourceFilter sourceFilter_;
};

}  // namespace cm
