#include "core/tcp_acceptor.h"

#include <ace/Acceptor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/Strategies_T.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/fatal_assert.h"
#include "core/io_thread.h"
#include "core/tcp_connection.h"
#include "trace/trace.h"

namespace cm {

namespace {
constexpr int kListenBacklog = SOMAXCONN;
}  // namespace

// Makes every accepted connection bound to the acceptor's handler and IO
// thread. The reactor is passed explicitly: ACE's default would create the
// process-wide singleton reactor.
template <class SVC>
class TcpConnectionCreationStrategyT : public ACE_Creation_Strategy<SVC> {
 public:
  TcpConnectionCreationStrategyT(INewConnectionHandler* handler, IOThread* thread,
                                 std::shared_ptr<const bool> handlerAlive)
      : ACE_Creation_Strategy<SVC>(nullptr, thread->reactor()),
        handler_(handler),
        thread_(thread),
        handlerAlive_(std::move(handlerAlive)) {}

  int make_svc_handler(SVC*& sh) override {
    if (sh == nullptr) sh = new SVC(handler_, thread_, handlerAlive_);
    sh->reactor(thread_->reactor());
    return 0;
  }

 private:
  INewConnectionHandler* handler_;
  IOThread* thread_;
  std::shared_ptr<const bool> handlerAlive_;
};

// How long the listener rests when the process is out of descriptors or
// memory for one more socket.
constexpr long kAcceptPauseUsec = 100000;

// The framework's strategy acceptor, plus a rest after an accept that failed
// for lack of resources: the waiting connection keeps the listening socket
// readable, and without a rest the IO thread would retry (and fail) at once,
// again and again, until a descriptor is freed.
class TcpStrategyAcceptor : public ACE_Strategy_Acceptor<TcpConnection, ACE_SOCK_ACCEPTOR> {
 public:
  int handle_accept_error() override {
    const int err = errno;  // kept by the framework across the failed handler's close
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) return 0;
    ++resourceFailures_;
    ACE_Reactor* r = reactor();
    if (r == nullptr || paused_) return 0;
    // The listener leaves the reactor for the rest and registers again when
    // it ends. (A suspension would not hold: the epoll reactor re-arms the
    // handler it is dispatching once the callback returns.)
    if (r->schedule_timer(this, nullptr, ACE_Time_Value(0, kAcceptPauseUsec)) == -1) return 0;
    if (r->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL) ==
        -1) {
      r->cancel_timer(this);
      return 0;
    }
    paused_ = true;
    CM_TRACE(medialog::kTraceError, "accept failed, error %d: listener paused for %d ms", err,
             static_cast<int>(kAcceptPauseUsec / 1000));
    return 0;
  }

  int handle_timeout(const ACE_Time_Value&, const void*) override {
    paused_ = false;
    if (reactor() != nullptr &&
        reactor()->register_handler(this, ACE_Event_Handler::ACCEPT_MASK) == -1) {
      CM_TRACE(medialog::kTraceError, "listener could not resume, error %d", errno);
    }
    return 0;
  }

  // Before the listener closes: no resume may fire for it afterwards.
  void cancelPause() {
    if (paused_ && reactor() != nullptr) reactor()->cancel_timer(this);
    paused_ = false;
  }

  int resourceFailures() const { return resourceFailures_; }

 private:
  bool paused_ = false;
  int resourceFailures_ = 0;
};

// The ACE half of a listener: the acceptor and the creation strategy it uses.
struct TcpAcceptorImpl {
  std::unique_ptr<TcpConnectionCreationStrategyT<TcpConnection>> creation;
  std::unique_ptr<TcpStrategyAcceptor> acceptor;
};

TcpAcceptor::TcpAcceptor(IOThread* thread, INewConnectionHandler* handler)
    : thread_(thread), handler_(handler), impl_(new TcpAcceptorImpl()) {}

TcpAcceptor::~TcpAcceptor() { stopListen(); }

int TcpAcceptor::failedAccepts() const {
  return impl_->acceptor ? impl_->acceptor->resourceFailures() : 0;
}

int TcpAcceptor::startListen(uint16_t port) {
  if (impl_->acceptor) {
    CM_TRACE(medialog::kTraceWarning, "startListen on %s:%d already started.\n",
             listenAddr_.get_host_addr(), port);
    return -4;
  }
  CM_FATAL_ASSERT(thread_->isCurrentThread(), "m_thread->isCurrentThread()");
  CM_FATAL_ASSERT(!impl_->creation, "!m_creationStrategy");

  impl_->creation.reset(
      new TcpConnectionCreationStrategyT<TcpConnection>(handler_, thread_, alive_.token()));
  impl_->acceptor.reset(new TcpStrategyAcceptor());
  listenAddr_.set(port, static_cast<ACE_UINT32>(INADDR_ANY));

  if (impl_->acceptor->open(listenAddr_, thread_->reactor(), impl_->creation.get(), nullptr,
                            nullptr, nullptr, nullptr, nullptr, 1, 1) == -1) {
    lastOpenError_ = errno;
    CM_TRACE(medialog::kTraceError, "startListen on %s:%d, open failed.\n",
             listenAddr_.get_host_addr(), port);
    // Release the half-open listener so that a later startListen can retry.
    impl_->acceptor->close();
    impl_->acceptor.reset();
    impl_->creation.reset();
    return -1;
  }
  // The framework listens with a backlog of 5: a burst of connections (many
  // senders at once, or a flood) would have further ones dropped by the
  // kernel and retried only after a second. Listening again on the open
  // socket widens the queue.
  ::listen(impl_->acceptor->acceptor().get_handle(), kListenBacklog);
  CM_TRACE(medialog::kTraceDebugInfo, "StartListen on address %s:%d\n", listenAddr_.get_host_addr(),
           boundPort());
  return 0;
}

int TcpAcceptor::stopListen() {
  if (!impl_->acceptor) return 0;
  const uint16_t port = boundPort();
  impl_->acceptor->cancelPause();
  // Off the reactor while the listening socket is still open: the framework's
  // close shuts the socket before it removes the handler by descriptor, and
  // the epoll reactor cannot drop a descriptor that is already closed (its
  // entry would outlive the acceptor).
  if (ACE_Reactor* r = impl_->acceptor->reactor()) {
    r->remove_handler(impl_->acceptor.get(),
                      ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL);
  }
  impl_->acceptor->close();
  impl_->acceptor.reset();
  impl_->creation.reset();
  CM_TRACE(medialog::kTraceDebugInfo, "Stop Listen on address %s:%d", listenAddr_.get_host_addr(),
           port);
  return 0;
}

uint16_t TcpAcceptor::boundPort() const {
  if (!impl_->acceptor) return 0;
  ACE_INET_Addr local;
  if (impl_->acceptor->acceptor().get_local_addr(local) != 0) return 0;
  return local.get_port_number();
}

}  // namespace cm
