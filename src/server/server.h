// The one server object of the library, one per receiver run (InitPravik
// to UninitPravik): it owns the run's parts (the callback table, the media
// context, the media agent, the call manager, both protocols' session
// managers and the mDNS publisher), the IO thread, the two control
// listeners (Pellor on the base port, Pravik2 on base + 2) and the periodic
// media check. Each part gets what it needs from the server; nothing below
// reaches for a process-wide object. Created, started, stopped and
// destroyed on the application's thread; everything it starts runs on the
// IO thread.
//
// Tear-down order: stop() cancels the timers, ends the IO loop and joins the
// thread; only then are handlers freed. The destructor releases the
// listeners, then the IO thread (whose reactor reports a close to every
// connection still open), then the run's parts.
#pragma once

#include <ace/Event_Handler.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "call/call_manager.h"
#include "call/media_agent.h"
#include "call/media_desp.h"
#include "call/media_negotiator.h"
#include "core/callback_registry.h"
#include "core/event.h"
#include "core/io_thread.h"
#include "core/tcp_acceptor.h"
#include "core/timer_scheduler.h"
#include "discovery/dns_sd_publisher.h"
#include "pellor/pellor_session_manager.h"
#include "platform/tick_clock.h"
#include "pravik/pravik_defaults.h"
#include "pravik2/pravik2_session_manager.h"
#include "server/server_records.h"

namespace cm {

class Server;
class LibrarySettings;
class RimoNameService;
class UdpSessionManager;

// Fires every second on the IO thread; runs the media agent's session check
// (which ends the channels that waited too long for media).
class MediaCheckTimer : public ACE_Event_Handler {
 public:
  explicit MediaCheckTimer(std::function<void()> check) : check_(std::move(check)) {}
  int handle_timeout(const ACE_Time_Value&, const void*) override;

 private:
  std::function<void()> check_;
};

// Opens both listeners on the IO thread and reports whether both opened
// (a port that cannot be opened is traced with its number and the reason).
// An event destroyed without running reports a broken promise.
class OpenListenersEvent : public IEvent {
 public:
  OpenListenersEvent(TcpAcceptor* pellor, TcpAcceptor* pravik2, Server* app)
      : pellor_(pellor), pravik2_(pravik2), app_(app) {}
  int execute() override;
  std::future<bool> opened() { return opened_.get_future(); }

 private:
  TcpAcceptor* pellor_;
  TcpAcceptor* pravik2_;
  Server* app_;
  std::promise<bool> opened_;
};

// What the server is given and hands on to the components it wires.
struct ServerEnv {
  // The application's callback table (null: none) and the pointer
  // callbacks (null: none); neither is owned.
  const PravikConfig* callbacks = nullptr;
  const CursorCallbacks* cursorCallbacks = nullptr;
  // What outlives a run, so that ids never repeat within the process: the
  // channel ids, the Pellor user ids, the Pravik2 session numbers, and the
  // index of the channels' figures (which any thread may query while the
  // server stops). Null: the server's own.
  ChannelIdCounter* channelIds = nullptr;
  uint32_t* pellorUids = nullptr;
  int32_t* pravik2SessionIds = nullptr;
  ChannelIndex* channels = nullptr;
  // Read by the Pravik2 sessions and the name service at each use; null
  // means the defaults.
  const LibrarySettings* settings = nullptr;
  // The clock of the jitter buffers and the key-frame rate limit.
  platform::TickSource* ticks = &platform::systemTickSource();
  int32_t jitterBufferMs = PRAVIK_DEFAULT_JITTER_BUFFER_MS;
  // Tests: the two control listeners and the name service bind ephemeral
  // ports (port 0) instead of the base port, base + 2 and the
  // "name_service_port" setting; the base port is still checked.
  bool listenOnEphemeralPorts = false;
};

class Server : public ITimerScheduler {
 public:
  // Often enough that a media timeout ends its channel within a second of
  // its due time.
  static constexpr int kMediaCheckSeconds = 1;

  Server(const ServerAddressInfo& address, const MediaConfig& media, const ServerEnv& env);
  ~Server() override;

  // Start sequence; true when the service is ready: both control listeners
  // are open (the call waits for the IO thread to open them). A second init,
  // or one after stop, is refused. After a false result stop() undoes what
  // was started.
  bool init();
  // Stop sequence; waits until the IO thread has left its loop. Idempotent.
  void stop();

  // Forward to the IO thread; callable from any thread.
  int scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                    bool repeat) override;
  int cancelTimer(int timerId) override;

  IOThread* ioThread() { return &ioThread_; }
  UdpSessionManager* udpSessionManager() const { return udpSessionManager_.get(); }
  uint16_t listenPort() const { return listenPort_; }
  // Ports the two listeners open: base and base + 2, or 0 when the server
  // was asked for ephemeral ports.
  uint16_t pellorPort() const;
  uint16_t pravik2Port() const;
  // The listeners; their boundPort() may be read on the IO thread.
  TcpAcceptor* pellorAcceptor() const { return pellorAcceptor_.get(); }
  TcpAcceptor* pravik2Acceptor() const { return pravik2Acceptor_.get(); }
  bool stopped() const { return stopped_; }
  int checkTimerId() const { return checkTimerId_; }
  // The name service; null before start and after stop.
  RimoNameService* nameService() const { return nameService_.get(); }
  // The run's parts.
  const CallbackRegistry& callbacks() const { return callbacks_; }
  MediaAgent* agent() { return &agent_; }
  CallManager* callManager() { return &callManager_; }
  PellorSessionManager* pellorSessions() { return &pellorSessions_; }
  Pravik2SessionManager* pravik2Sessions() { return &pravik2Sessions_; }

 private:
  bool startIoThread();
  void setTcpListenAddressInfo();
  bool startNetService();
  // Ends every call and control session on the IO thread and waits for it.
  void endCallsOnIoThread();
  void closeNameService();
  // Hands freed memory back after a burst of closed control sessions.
  void returnMemoryAfterABurst();

  // The run's parts, declared before the IO thread so that they outlive it
  // (the reactor reports its last closes into the session managers); the
  // callbacks first, so that nothing that may call them outlives them.
  const ServerEnv env_;
  CallbackRegistry callbacks_;
  ChannelIdCounter ownChannelIds_;
  NegotiatorHolder negotiatorHolder_;

  // Declared before the IO thread so that it is destroyed after it: media
  // sessions still registered may release their UDP sessions through it
  // while the reactor reports their close.
  std::unique_ptr<UdpSessionManager> udpSessionManager_;
  // Destroyed before the UDP sessions' manager: a channel still held would
  // release its UDP sessions through it.
  MediaAgent agent_;
  CallManager callManager_;
  PellorSessionManager pellorSessions_;
  Pravik2SessionManager pravik2Sessions_;
  DnsSdPublisher mdns_;
  IOThread ioThread_;
  uint16_t listenPort_ = kDefaultBasePort;
  std::shared_ptr<TcpAcceptor> pellorAcceptor_;
  std::shared_ptr<TcpAcceptor> pravik2Acceptor_;
  std::unique_ptr<RimoNameService> nameService_;
  ServerAddressInfo addressInfo_;
  MediaConfig mediaConfig_;
  std::unique_ptr<MediaCheckTimer> checkHandler_;
  int checkTimerId_ = -1;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace cm
