#include "server/server.h"

#include <chrono>
#include <cstring>
#include <future>

#include "core/library_settings.h"
#include "discovery/mdns_publisher.h"
#include "discovery/rimo_name_service.h"
#include "media/udp_session.h"
#include "platform/free_memory.h"
#include "trace/trace.h"

namespace cm {

int MediaCheckTimer::handle_timeout(const ACE_Time_Value&, const void*) {
  if (check_) check_();
  return 0;  // stays armed
}

namespace {

// Control sessions closed within one check period after which the freed
// memory is handed back: each session's objects are small, and the
// allocator keeps what a burst of them freed (several megabytes after a
// thousand) until asked.
constexpr size_t kBurstOfSessions = 128;

// Opens one control listener; a failure is traced with the port and reason.
bool openControlPort(TcpAcceptor* acceptor, uint16_t port, const char* protocol) {
  if (acceptor->startListen(port) == 0) return true;
  const int err = acceptor->lastOpenError();
  CM_TRACE(medialog::kTraceError, "cannot listen on TCP port %u (%s): %s",
           static_cast<unsigned>(port), protocol,
           err != 0 ? std::strerror(err) : "listener already open");
  return false;
}

}  // namespace

int OpenListenersEvent::execute() {
  // Both are tried, so the trace names every port that cannot be opened.
  const bool pellor = openControlPort(pellor_, app_->pellorPort(), "Pellor");
  const bool pravik2 = openControlPort(pravik2_, app_->pravik2Port(), "Pravik2");
  opened_.set_value(pellor && pravik2);
  return 0;
}

Server::Server(const ServerAddressInfo& address, const MediaConfig& media, const ServerEnv& env)
    : env_(env),
      callbacks_(env.callbacks, env.cursorCallbacks),
      agent_(env.channels),
      callManager_(&agent_, env.channelIds != nullptr ? env.channelIds : &ownChannelIds_),
      pellorSessions_(env.pellorUids),
      pravik2Sessions_(env.pravik2SessionIds),
      addressInfo_(address),
      mediaConfig_(media) {}

void Server::returnMemoryAfterABurst() {
  const size_t removed = pellorSessions_.takeRemovedCount() + pravik2Sessions_.takeRemovedCount();
  if (removed >= kBurstOfSessions) platform::returnFreeMemory();
}

Server::~Server() {
  stop();  // no-op when already stopped; joins the IO thread
  closeNameService();
  pravik2Acceptor_.reset();  // the last reference stops listening
  pellorAcceptor_.reset();
  // _ioThread is destroyed with the members: its reactor reports a close to
  // every connection still registered, then it is deleted.
}

bool Server::init() {
  CM_TRACE(medialog::kTraceDebugInfo, "CMServerApp::init");
  if (started_) {
    CM_TRACE(medialog::kTraceError, "CMServerApp::init called twice.");
    return false;
  }
  started_ = true;
  if (!startIoThread()) return false;
  setTcpListenAddressInfo();
  if (stopped_) {
    CM_TRACE(medialog::kTraceError, "service is stop now");
    return false;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "service ready now.");
  return startNetService();
}

bool Server::startIoThread() {
  CM_TRACE(medialog::kTraceDebugInfo, "_ioThread will start now.");
  if (ioThread_.start(true) != 0) return false;
  CM_TRACE(medialog::kTraceDebugInfo, "_ioThread start success.");
  // The media sockets are read straight from the IO thread's own loop.
  udpSessionManager_.reset(new UdpSessionManager(static_cast<IReadDispatcher*>(&ioThread_)));
  negotiatorHolder_.start(&mediaConfig_);
  // Set before any connection is served: the first channel is built on the
  // IO thread after the listeners open, which this thread posts below.
  AgentEnv env;
  env.media.udpSessions = udpSessionManager_.get();
  env.media.ioThread = &ioThread_;
  env.media.timers = this;
  env.media.ticks = env_.ticks;
  env.media.jitterBufferMs = env_.jitterBufferMs;
  env.media.settings = env_.settings;
  env.media.callbacks = &callbacks_;
  env.callManager = &callManager_;
  env.negotiatorHolder = &negotiatorHolder_;
  agent_.setEnvironment(env);
  return true;
}

void Server::setTcpListenAddressInfo() {
  const uint16_t port = addressInfo_.basePort;
  if (port >= 1025) {
    listenPort_ = port;
    // The accepted line has always shown no address.
    CM_TRACE(medialog::kTraceDebugInfo, "setTcpListenAddressInfo ip: port:%d", port);
  } else {
    CM_TRACE(medialog::kTraceError, "setTcpListenAddressInfo invalid ip:%s port:%d",
             addressInfo_.listenIp, port);
  }
}

uint16_t Server::pellorPort() const { return env_.listenOnEphemeralPorts ? 0 : listenPort_; }

uint16_t Server::pravik2Port() const {
  return env_.listenOnEphemeralPorts ? 0 : pravik2PortFor(listenPort_);
}

bool Server::startNetService() {
  // Both protocols' session managers, with the call manager and the
  // settings they read (the auth code at every Pellor login).
  pellorSessions_.setIoThread(&ioThread_);
  pellorSessions_.setCallUser(&callManager_);
  pellorSessions_.setSettings(env_.settings);
  pellorSessions_.setTimerScheduler(&ioThread_);
  pravik2Sessions_.setIoThread(&ioThread_);
  pravik2Sessions_.setCallUser(&callManager_);
  pravik2Sessions_.setSettings(env_.settings);
  pravik2Sessions_.setTimerScheduler(&ioThread_);
  pellorAcceptor_ = std::make_shared<TcpAcceptor>(&ioThread_, &pellorSessions_);
  pravik2Acceptor_ = std::make_shared<TcpAcceptor>(&ioThread_, &pravik2Sessions_);

  // The name service announces the base port the listeners really use
  // (8188 when the configured one was rejected); an open failure is traced
  // and the server runs without it.
  const Settings settings = env_.settings != nullptr ? env_.settings->snapshot() : Settings();
  const uint16_t namePort = env_.listenOnEphemeralPorts ? 0 : settings.nameServicePort;
  nameService_.reset(new RimoNameService(ioThread_.reactor(), namePort, addressInfo_.receiverName,
                                         listenPort_, env_.settings));
  nameService_->open();

  checkHandler_.reset(new MediaCheckTimer([this] {
    agent_.checkSessions();
    returnMemoryAfterABurst();
  }));
  checkTimerId_ =
      scheduleTimer(checkHandler_.get(), nullptr, ACE_Time_Value(kMediaCheckSeconds), true);

  mdns_.start();  // only when its daemon runs

  auto* event = new OpenListenersEvent(pellorAcceptor_.get(), pravik2Acceptor_.get(), this);
  std::future<bool> opened = event->opened();
  CM_TRACE(medialog::kTraceDebug, "StartNetServiceEvent");
  if (ioThread_.postEvent(event) != 0) {
    CM_TRACE(medialog::kTraceError, "StartNetServiceEvent could not be posted.");
    delete event;
  }
  // A receiver that cannot take its senders' connections has not started:
  // the application learns it from InitPravik's result, not from the trace.
  bool listening = false;
  try {
    listening = opened.get();
  } catch (const std::future_error&) {
    listening = false;  // the event was dropped unrun
  }
  return listening;
}

void Server::stop() {
  if (stopped_) return;
  CM_TRACE(medialog::kTraceDebugInfo, "CMServerApp::stop now.");
  // Every call ends on the IO thread while its loop still runs: each sender
  // gets its hangup, each channel its onStop, and no media session or
  // control session outlives the server.
  endCallsOnIoThread();
  negotiatorHolder_.stop();
  closeNameService();
  mdns_.removeService(kPravik2ServiceId);
  mdns_.removeService(kPellorServiceId);
  if (checkTimerId_ >= 0) {
    cancelTimer(checkTimerId_);
    checkTimerId_ = -1;
  }
  stopped_ = true;
  ioThread_.stop();
  // The loop may still be dispatching a timer: wait until it has left before
  // any handler goes away.
  ioThread_.join();
  // No channel is left (the calls ended above); later ones get nothing of
  // this server.
  agent_.setEnvironment(AgentEnv());
  checkHandler_.reset();
  CM_TRACE(medialog::kTraceDebugInfo, "CMServerApp::stop ok.see you later.");
}

namespace {

class EndCallsEvent : public IEvent {
 public:
  EndCallsEvent(Server* app, std::promise<void>* done) : app_(app), done_(done) {}
  int execute() override {
    // No new connection may start a call once the calls are being ended.
    if (app_->pellorAcceptor() != nullptr) app_->pellorAcceptor()->stopListen();
    if (app_->pravik2Acceptor() != nullptr) app_->pravik2Acceptor()->stopListen();
    app_->callManager()->endAllCalls();
    app_->pellorSessions()->closeAllSessions();
    app_->pravik2Sessions()->closeAllSessions();
    done_->set_value();
    return 0;
  }

 private:
  Server* app_;
  std::promise<void>* done_;
};

}  // namespace

void Server::closeNameService() {
  if (!nameService_) return;
  nameService_->close();  // off the reactor before it goes
  nameService_.reset();
}

void Server::endCallsOnIoThread() {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  auto* event = new EndCallsEvent(this, &done);
  if (ioThread_.postEvent(event) != 0) {
    delete event;  // the loop is not running: nothing was ever served
    return;
  }
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The event still holds `done`: wait for it rather than let it dangle.
    CM_TRACE(medialog::kTraceError, "CMServerApp::stop: ending the calls takes long.");
    finished.wait();
  }
}

int Server::scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                          bool repeat) {
  return ioThread_.scheduleTimer(handler, arg, delay, repeat);
}

int Server::cancelTimer(int timerId) { return ioThread_.cancelTimer(timerId); }

}  // namespace cm
