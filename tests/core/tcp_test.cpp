#include <ace/Reactor.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/io_test_util.h"
#include "core/io_thread.h"
#include "core/reactor_factory.h"
#include "core/tcp_acceptor.h"
#include "core/tcp_connection.h"
#include "support/trace_capture.h"
#include "support/waiting.h"

namespace {

using core_test::Counter;
using core_test::runOnIo;

// A user that records what its connection reports and frees the connection
// when it closes. With a reply set, the first data is answered with it and the
// connection is then ended from inside onData.
class RecordingUser : public cm::ITcpConnectionUser {
 public:
  explicit RecordingUser(cm::TcpConnection* c, std::string reply)
      : conn(c), reply_(std::move(reply)) {}

  void onData(const char* data, int length) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      data_.append(data, length);
      ++dataCalls_;
    }
    received.add(length);
    if (!reply_.empty()) {
      conn->sendBytes(reply_.data(), reply_.size());
      conn->closeAndDelete();
      conn = nullptr;
    }
  }
  void onWritable(int) override { writable.add(); }
  void onClose(int reason) override {
    lastReason = reason;
    if (conn) conn->closeAndDelete();
    conn = nullptr;
    closes.add();
  }
  void onError(int) override {}

  std::string data() {
    std::lock_guard<std::mutex> lock(lock_);
    return data_;
  }
  int dataCalls() {
    std::lock_guard<std::mutex> lock(lock_);
    return dataCalls_;
  }

  cm::TcpConnection* conn;  // IO thread only
  Counter received, writable, closes;
  int lastReason = 0;

 private:
  std::string reply_;
  std::mutex lock_;
  std::string data_;
  int dataCalls_ = 0;
};

// Attaches a RecordingUser to every new connection (unless told not to).
class RecordingHandler : public cm::INewConnectionHandler {
 public:
  void onNewConnection(cm::TcpConnection* connection) override {
    remoteFamilies.push_back(connection->remoteAddress().get_type());
    if (attach) {
      users.emplace_back(new RecordingUser(connection, reply));
      connection->setUser(users.back().get());
    }
    accepted.add();
  }
  bool attach = true;
  std::string reply;
  std::vector<std::unique_ptr<RecordingUser>> users;  // IO thread while it runs
  std::vector<int> remoteFamilies;                    // address family of each, IO thread
  Counter accepted;
};

int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes; gives up after 3 s so a connection that is
// wrongly kept open fails the test instead of hanging it.
std::string readUntilEof(int fd) {
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) out.append(buf, n);
  return out;
}

// The descriptors the process holds: a connection the receiver frees takes
// its socket's with it.
int openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (::readdir(dir) != nullptr) ++n;
  ::closedir(dir);
  return n;
}

// Waits until the process holds `count` descriptors again.
bool descriptorsBackTo(int count) {
  return testing_support::pollUntil([&] { return openDescriptors() == count; },
                                    testing_support::deadlineIn(3000));
}

class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, thread_->start(true));
    acceptor_.reset(new cm::TcpAcceptor(thread_.get(), &handler_));
    int rc = -100;
    runOnIo(*thread_, [&] { rc = acceptor_->startListen(0); });
    ASSERT_EQ(0, rc);
    port_ = acceptor_->boundPort();
    ASSERT_NE(0, port_);
  }
  void TearDown() override {
    if (acceptor_ && thread_) runOnIo(*thread_, [&] { acceptor_.reset(); });
  }

  // Connects and waits until the handler has taken the connection.
  int connectAndWait(int expectedAccepted = 1) {
    int fd = connectLoopback(port_);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(handler_.accepted.waitFor(expectedAccepted));
    return fd;
  }

  testing_support::TraceCapture trace_;
  RecordingHandler handler_;  // outlives the thread: closes reach its users
  std::unique_ptr<cm::IOThread> thread_{new cm::IOThread()};
  std::unique_ptr<cm::TcpAcceptor> acceptor_;
  uint16_t port_ = 0;
};

TEST_F(TcpTest, AcceptedConnectionGetsDataAndOneCloseWhenThePeerCloses) {
  int fd = connectAndWait();
  RecordingUser* user = handler_.users.at(0).get();
  ASSERT_EQ(5, ::send(fd, "hello", 5, 0));
  ASSERT_TRUE(user->received.waitFor(5));
  EXPECT_EQ("hello", user->data());

  std::string remote;
  bool connected = false;
  runOnIo(*thread_, [&] {
    remote = user->conn->remoteAddressText();
    connected = user->conn->connected();
  });
  EXPECT_TRUE(connected);
  EXPECT_EQ(0u, remote.rfind("127.0.0.1:", 0)) << remote;

  ::close(fd);
  ASSERT_TRUE(user->closes.waitFor(1));
  EXPECT_EQ(cm::TcpConnection::kCloseReason, user->lastReason);
  // Two more loop passes: a second close report would have arrived by now.
  runOnIo(*thread_, [] {});
  runOnIo(*thread_, [] {});
  EXPECT_EQ(1, user->closes.value());
}

TEST_F(TcpTest, AcceptedSocketIsNonBlockingWithKeepAliveTiming) {
  int fd = connectAndWait();
  int flags = 0, keepAlive = 0, idle = 0, interval = 0, probes = 0, userTimeout = 0;
  runOnIo(*thread_, [&] {
    int s = handler_.users.at(0)->conn->peer().get_handle();
    socklen_t len = sizeof(int);
    flags = ::fcntl(s, F_GETFL, 0);
    ::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &len);
    ::getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    ::getsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
    ::getsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, &len);
    ::getsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &len);
  });
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_EQ(1, keepAlive);
  // A vanished peer is given up within 20 s: 5 s of silence, then four
  // probes 3 s apart, and as soon when sent data goes unacknowledged.
  EXPECT_EQ(5, idle);
  EXPECT_EQ(3, interval);
  EXPECT_EQ(4, probes);
  EXPECT_EQ(17000, userTimeout);
  EXPECT_LE(idle + probes * interval, 20);
  ::close(fd);
}

TEST_F(TcpTest, ThreeThousandBytesInOneReadAreOneOnData) {
  int fd = connectAndWait();
  RecordingUser* user = handler_.users.at(0).get();
  std::string payload(3000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  ASSERT_EQ(3000, ::send(fd, payload.data(), payload.size(), 0));
  ASSERT_TRUE(user->received.waitFor(3000));
  EXPECT_EQ(1, user->dataCalls());
  EXPECT_EQ(payload, user->data());
  ::close(fd);
}

TEST_F(TcpTest, UserCanReplyAndEndTheConnectionFromInsideOnData) {
  handler_.reply = "bye";
  const int before = openDescriptors();
  int fd = connectAndWait();
  ASSERT_EQ(4, ::send(fd, "quit", 4, 0));
  EXPECT_EQ("bye", readUntilEof(fd));  // then the server side closed
  ::close(fd);
  EXPECT_TRUE(descriptorsBackTo(before)) << "the connection's socket is still held";
  EXPECT_EQ(0, handler_.users.at(0)->closes.value());  // its own close: no report
}

TEST_F(TcpTest, WritableCallbacksFollowScheduleAndCancelWrite) {
  int fd = connectAndWait();
  RecordingUser* user = handler_.users.at(0).get();
  runOnIo(*thread_, [] {});
  EXPECT_EQ(0, user->writable.value());  // off until asked for
  runOnIo(*thread_, [&] { EXPECT_EQ(0, user->conn->scheduleWrite()); });
  ASSERT_TRUE(user->writable.waitFor(1));
  int atCancel = 0;
  runOnIo(*thread_, [&] {
    EXPECT_EQ(0, user->conn->cancelWrite());
    atCancel = user->writable.value();
  });
  runOnIo(*thread_, [] {});
  runOnIo(*thread_, [] {});
  EXPECT_EQ(atCancel, user->writable.value());
  ::close(fd);
}

TEST_F(TcpTest, StartListenTwiceIsRefusedAndTheFirstListenerKeepsWorking) {
  int rc = 0;
  runOnIo(*thread_, [&] { rc = acceptor_->startListen(port_); });
  EXPECT_EQ(-4, rc);
  int fd = connectAndWait();
  ::close(fd);
}

TEST_F(TcpTest, BusyPortFailsWithMinusOneAndAllowsARetry) {
  cm::TcpAcceptor second(thread_.get(), &handler_);
  int rc = 0;
  uint16_t bound = 1;
  runOnIo(*thread_, [&] {
    rc = second.startListen(port_);  // held by the fixture's listener
    bound = second.boundPort();
  });
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(0, bound);
  EXPECT_EQ(EADDRINUSE, second.lastOpenError());
  runOnIo(*thread_, [&] {
    rc = second.startListen(0);
    bound = second.boundPort();
  });
  EXPECT_EQ(0, rc);
  EXPECT_NE(0, bound);
  runOnIo(*thread_, [&] { second.stopListen(); });
  EXPECT_EQ(0, second.boundPort());
  EXPECT_EQ(-1, connectLoopback(bound)) << "still listening after stopListen";
}

TEST_F(TcpTest, ConnectionClosedBeforeAUserAttachedIsReleased) {
  handler_.attach = false;
  const int before = openDescriptors();
  int fd = connectAndWait();
  ::close(fd);
  EXPECT_TRUE(descriptorsBackTo(before)) << "the connection's socket is still held";
  EXPECT_EQ(1, handler_.accepted.value());
  runOnIo(*thread_, [&] { EXPECT_TRUE(handler_.users.empty()) << "nobody took it"; });
}

// The TCP layer's lines, each checked here once: a connection's arrival and
// its close by the peer, the listener's refusals and its stop, and what a
// connection nobody took leaves.
TEST_F(TcpTest, TraceLines) {
  int fd = connectAndWait();
  std::string remote;
  runOnIo(*thread_, [&] { remote = handler_.users.at(0)->conn->remoteAddressText(); });
  EXPECT_TRUE(trace_.waitFor("New connection from " + remote + " fd:"));
  ::close(fd);
  ASSERT_TRUE(handler_.users.at(0)->closes.waitFor(1));
  EXPECT_TRUE(trace_.waitFor("] closed by peer end"));

  int rc = 0;
  runOnIo(*thread_, [&] { rc = acceptor_->startListen(port_); });
  EXPECT_EQ(-4, rc);
  EXPECT_TRUE(trace_.waitFor(":" + std::to_string(port_) + " already started."));
  cm::TcpAcceptor second(thread_.get(), &handler_);
  runOnIo(*thread_, [&] { rc = second.startListen(port_); });
  EXPECT_EQ(-1, rc);
  EXPECT_TRUE(trace_.waitFor(":" + std::to_string(port_) + ", open failed."));
  runOnIo(*thread_, [&] { acceptor_->stopListen(); });
  EXPECT_TRUE(trace_.waitFor("Stop Listen on address 0.0.0.0:" + std::to_string(port_)));

  runOnIo(*thread_, [&] { EXPECT_EQ(0, acceptor_->startListen(0)); });
  handler_.attach = false;
  fd = connectLoopback(acceptor_->boundPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(handler_.accepted.waitFor(2));
  ::close(fd);
  EXPECT_TRUE(trace_.waitFor("closed before a user attached"));
  EXPECT_TRUE(trace_.waitFor("~TcpConnection"));
}

// A close reported between open() and the hand-off event: the event frees
// the connection instead of handing it to the handler.
TEST_F(TcpTest, CloseReportedBeforeTheHandOffFreesTheConnection) {
  // A connected loopback pair, accepted by hand.
  const int before = openDescriptors();
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, ::listen(listener, 1));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  int client = connectLoopback(ntohs(addr.sin_port));
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  RecordingHandler handler;
  int openResult = -1;
  runOnIo(*thread_, [&] {
    auto* connection = new cm::TcpConnection(&handler, thread_.get());
    connection->peer().set_handle(server);
    openResult = connection->open();
    connection->handle_close(server, ACE_Event_Handler::READ_MASK);
  });
  EXPECT_EQ(0, openResult);
  runOnIo(*thread_, [] {});  // the hand-off event has run by now
  EXPECT_EQ(0, handler.accepted.value());
  EXPECT_EQ("", readUntilEof(client));  // the socket was closed
  ::close(client);
  ::close(listener);
  EXPECT_TRUE(descriptorsBackTo(before)) << "the connection's socket is still held";
}

// A burst of senders connecting while the IO thread is busy waits in the
// listen queue: every handshake completes at once and all are accepted
// afterwards, none is left to the client's one-second SYN retry.
TEST_F(TcpTest, BurstOfConnectionsWhileTheIoThreadIsBusyIsQueued) {
  constexpr int kBurst = 40;
  std::vector<int> fds;
  int established = 0;
  runOnIo(*thread_, [&] {  // nothing is accepted while this runs
    for (int i = 0; i < kBurst; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      fds.push_back(fd);
    }
    for (int fd : fds) {
      pollfd p{fd, POLLOUT, 0};
      int err = -1;
      socklen_t len = sizeof(err);
      if (::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0)
        ++established;
    }
  });
  EXPECT_EQ(kBurst, established);
  EXPECT_TRUE(handler_.accepted.waitFor(kBurst));
  for (int fd : fds) ::close(fd);
}

// Out of descriptors, the waiting connections keep the listening socket
// readable: the listener rests between attempts instead of spinning the IO
// thread, and takes them all once descriptors are free again.
TEST_F(TcpTest, AcceptOutOfDescriptorsPausesAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers open descriptors of their own to check memory; without
  // any left they report objects they cannot inspect.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the limit is process-wide
  EXPECT_EXIT(
      {
        constexpr int kWaiting = 3;
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        std::vector<int> fds;
        runOnIo(*thread_, [&] {  // nothing is accepted while this runs
          for (int i = 0; i < kWaiting; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port_);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(10);
            fds.push_back(fd);
          }
          const int lowestFree = ::dup(0);
          ::close(lowestFree);
          rlimit none = saved;
          none.rlim_cur = static_cast<rlim_t>(lowestFree);  // no further descriptor
          if (::setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(11);
        });
        auto failedAccepts = [&] {
          int n = 0;
          runOnIo(*thread_, [&] { n = acceptor_->failedAccepts(); });
          return n;
        };
        if (!testing_support::pollUntil([&] { return failedAccepts() > 0; },
                                        testing_support::deadlineIn(3000)))
          _exit(2);
        const int first = failedAccepts();
        // A rest of 100 ms allows a handful of attempts in 250 ms, a spin
        // thousands: the window is the measurement, not a wait for an event.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int attempts = failedAccepts() - first;
        if (attempts > 5) _exit(3);
        if (handler_.accepted.value() != 0) _exit(4);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        if (!handler_.accepted.waitFor(kWaiting)) _exit(5);
        for (int fd : fds) ::close(fd);
        runOnIo(*thread_, [&] { acceptor_.reset(); });
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A peer that resets before its connection is taken leaves no address to
// read: the connection reports the IPv4 any-address, not an unset one.
TEST_F(TcpTest, PeerResetBeforeAcceptLeavesAnIpv4AnyAddress) {
  runOnIo(*thread_, [&] {  // nothing is accepted while this runs
    int fd = connectLoopback(port_);
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd);
  });
  ASSERT_TRUE(handler_.accepted.waitFor(1));
  std::vector<int> families;
  runOnIo(*thread_, [&] { families = handler_.remoteFamilies; });
  ASSERT_EQ(1u, families.size());
  EXPECT_EQ(AF_INET, families[0]);
}

TEST_F(TcpTest, ConnectionsOpenAtShutdownAreReportedClosed) {
  int fd = connectAndWait();
  RecordingUser* user = handler_.users.at(0).get();
  runOnIo(*thread_, [&] { acceptor_.reset(); });
  thread_.reset();  // closes the reactor: every open connection is told
  EXPECT_EQ(1, user->closes.value());
  EXPECT_EQ(cm::TcpConnection::kCloseReason, user->lastReason);
  EXPECT_EQ("", readUntilEof(fd));  // the socket was closed
  ::close(fd);
}

}  // namespace

// The listener's owner may go away while a hand-off is still queued (a media
// session closed right after its sender connected): the queued hand-off must
// free the connection rather than call the handler.
TEST_F(TcpTest, HandOffQueuedWhenTheAcceptorGoesIsDroppedNotDelivered) {
  int fd = -1;
  bool acceptedBeforeReset = true;
  runOnIo(*thread_, [&] {
    fd = connectLoopback(port_);  // completes in the listen backlog
    // Nested dispatches until one has accepted it and queued the hand-off
    // for the next drain; the acceptor goes before that drain. (A dispatch
    // serves one ready handler; a stale queue notification may come first.)
    sockaddr_in local{};
    socklen_t localLength = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    // The accepted socket is one more descriptor of the process.
    const int before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
      ACE_Time_Value wait(0, 50000);
      thread_->reactor()->handle_events(wait);
      if (openDescriptors() > before) break;
    }
    acceptedBeforeReset = handler_.accepted.value() > 0;
    acceptor_.reset();
  });
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(acceptedBeforeReset);
  char byte;
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  EXPECT_EQ(0, ::recv(fd, &byte, 1, 0));  // closed by the receiver, not left open
  EXPECT_EQ(0, handler_.accepted.value());
  ::close(fd);
}

// Above the select ceiling: with the descriptor limit raised before the IO
// thread starts, a listener and a connection whose descriptors are above 1024
// are served like any other.
namespace {

// Removes itself from the reactor when told of the reactor's close, as a
// connection (and the session freeing it) does.
class SelfRemovingHandler : public ACE_Event_Handler {
 public:
  explicit SelfRemovingHandler(ACE_HANDLE fd) : fd_(fd) {}
  ACE_HANDLE get_handle() const override { return fd_; }
  int handle_input(ACE_HANDLE) override { return 0; }
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
    ++closes;
    removeResult = reactor()->remove_handler(
        this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    return 0;
  }
  int closes = 0;
  int removeResult = 1;

 private:
  ACE_HANDLE fd_;
};

}  // namespace

// The reactor's close tells each handler still registered while its epoll
// descriptor is open: a handler removing itself there reaches its own epoll
// instance, not a descriptor number that is closed and may already be
// another socket's or another reactor's.
TEST(ReactorCloseTest, HandlersRemovingThemselvesOnCloseReachTheirOwnEpollInstance) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  std::unique_ptr<ACE_Reactor> reactor = cm::makeReactor();
  SelfRemovingHandler first(pair[0]);
  SelfRemovingHandler second(pair[1]);
  ASSERT_EQ(0, reactor->register_handler(&first, ACE_Event_Handler::READ_MASK));
  ASSERT_EQ(0, reactor->register_handler(&second, ACE_Event_Handler::READ_MASK));
  reactor->close();
  EXPECT_EQ(1, first.closes);
  EXPECT_EQ(1, second.closes);
  EXPECT_EQ(0, first.removeResult);  // epoll_ctl succeeded on the open descriptor
  EXPECT_EQ(0, second.removeResult);
  reactor.reset();  // its destructor closes again: nothing is reported twice
  EXPECT_EQ(1, first.closes);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(ReactorDescriptorTest, DescriptorsAboveTheSelectCeilingAreServed) {
  constexpr int kFirstDescriptor = 1100;
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1400)
    GTEST_SKIP() << "the hard descriptor limit is below 1400";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the limit is process-wide
  EXPECT_EXIT(
      {
        rlimit raised = saved;
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < 1400) raised.rlim_cur = 1400;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) _exit(10);
        // Fill the descriptors below 1100 so that every socket lands above.
        for (;;) {
          const int fd = ::dup(0);
          if (fd < 0) _exit(11);
          if (fd >= kFirstDescriptor) {
            ::close(fd);
            break;
          }
        }
        RecordingHandler handler;
        cm::IOThread thread;
        if (thread.start(true) != 0) _exit(12);
        cm::TcpAcceptor acceptor(&thread, &handler);
        int rc = -100;
        runOnIo(thread, [&] { rc = acceptor.startListen(0); });
        if (rc != 0) _exit(13);
        if (acceptor.boundPort() == 0) _exit(14);
        const int client = connectLoopback(acceptor.boundPort());
        if (client < kFirstDescriptor) _exit(15);
        if (!handler.accepted.waitFor(1)) _exit(16);
        if (::send(client, "above", 5, 0) != 5) _exit(17);
        if (!handler.users.at(0)->received.waitFor(5)) _exit(18);
        ::close(client);
        if (!handler.users.at(0)->closes.waitFor(1)) _exit(19);
        runOnIo(thread, [&] { acceptor.stopListen(); });
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
