// What the control-session core does alike for both protocols, run once for
// each over real loopback TCP: an IO thread with an acceptor and the
// protocol's session manager on one side, raw client sockets speaking the
// protocol's login on the other, manual timers on a manual clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/io_thread.h"
#include "core/settings.h"
#include "core/tcp_acceptor.h"
#include "core/tcp_connection.h"
#include "pellor/pellor_pdu.h"
#include "pellor/pellor_session.h"
#include "pellor/pellor_session_manager.h"
#include "platform/tick_clock.h"
#include "pravik/pravik_defaults.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session.h"
#include "pravik2/pravik2_session_manager.h"
#include "support/manual_timers.h"
#include "support/trace_capture.h"
#include "support/waiting.h"

namespace cm {
namespace {

using testing_support::TraceCapture;
constexpr auto kTimeout = std::chrono::seconds(5);

class FunctionEvent : public IEvent {
 public:
  explicit FunctionEvent(std::function<void()> fn) : fn_(std::move(fn)) {}
  int execute() override {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
};

// A blocking loopback client socket (reads time out after 5 s).
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t off = 0;
    while (off < size) {
      const ssize_t n = ::send(fd_, p + off, size - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  // Reads until `whole` says the bytes hold what it waits for; false on a
  // time-out or the end of the stream.
  bool readUntil(const std::function<bool(const std::string&)>& whole) {
    while (!whole(in)) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // True once the receiver has closed the connection.
  bool waitClosed() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  std::string in;  // received, not taken yet

 private:
  int fd_ = -1;
};

// Pellor: a LoginRqst answered by a LoginResp; the auth code "code" is set,
// so a login with another auth text is refused (-16).
struct PellorSide {
  using Manager = PellorSessionManager;
  static constexpr const char* kConnectionTrace = "Pellor connection from 127.0.0.1:";
  static void configure(LibrarySettings& settings) {
    ASSERT_EQ(settings.setOption("auth_code", "code"), 0);
  }
  // The result of the login's answer (999 when none came).
  static int login(RawClient& c, bool good) {
    const std::vector<uint8_t> rqst =
        PellorPdu::buildLoginRqst(good ? "sender" : "r", good ? "code" : "wrong");
    c.send(rqst.data(), rqst.size());
    PellorPduHeader h;
    auto whole = [&h](const std::string& in) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
      if (in.size() < PellorPdu::kHeaderSize) return false;
      PellorPdu::decodeHeader(bytes, in.size(), &h);
      return in.size() >= PellorPdu::kHeaderSize + h.bodyLen;
    };
    if (!c.readUntil(whole) || h.msgType != LoginResp) return 999;
    PellorResultBlock block;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.in.data());
    if (PellorPdu::decodeResultBlock(bytes + PellorPdu::kHeaderSize, h.bodyLen, &block) != 0)
      return 999;
    c.in.erase(0, PellorPdu::kHeaderSize + h.bodyLen);
    return block.result;
  }
  static constexpr int kRefused = PellorPdu::kLoginBadAuth;
};

// Pravik2: "login" answered by "login_rsp"; a login as another user than
// the configured one is refused (-1).
struct Pravik2Side {
  using Manager = Pravik2SessionManager;
  static constexpr const char* kConnectionTrace = "Pravik2 connection from 127.0.0.1:";
  static void configure(LibrarySettings&) {}
  static int login(RawClient& c, bool good) {
    const std::string user = good ? PRAVIK_DEFAULT_LOGIN_USER : "bob";
    const std::string text =
        R"({"msg":"login","user":")" + user + R"(","pass":"pw","seq":1})" + std::string(1, '\0');
    c.send(text.data(), text.size());
    if (!c.readUntil([](const std::string& in) { return in.find('\0') != std::string::npos; }))
      return 999;
    const size_t nul = c.in.find('\0');
    Json::Value root;
    const bool parsed = parsePravik2Json(c.in.data(), c.in.data() + nul, &root);
    c.in.erase(0, nul + 1);
    if (!parsed || root["msg"].asString() != "login_rsp") return 999;
    return root["error"].asInt();
  }
  static constexpr int kRefused = kPravik2BadUser;
};

template <class Side>
class ControlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Side::configure(settings_);
    ASSERT_EQ(thread_.start(true), 0);
    manager_.setIoThread(&thread_);
    manager_.setSettings(&settings_);
    manager_.setTimerScheduler(&timers_);
    manager_.pendingLogins().setTickSource(&clock_);
    runOnIo([&] {
      acceptor_ = std::make_unique<TcpAcceptor>(&thread_, &manager_);
      ASSERT_EQ(acceptor_->startListen(0), 0);
      port_ = acceptor_->boundPort();
    });
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    runOnIo([&] {
      manager_.closeAllSessions();
      acceptor_.reset();
    });
    manager_.setIoThread(nullptr);
    thread_.stop();
    thread_.join();
  }

  void runOnIo(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    ASSERT_EQ(thread_.postEvent(new FunctionEvent([fn, done] {
      fn();
      done->set_value();
    })),
              0);
    ASSERT_EQ(f.wait_for(kTimeout), std::future_status::ready);
  }
  size_t sessionCount() {
    size_t n = 0;
    runOnIo([&] { n = manager_.sessionCount(); });
    return n;
  }
  bool waitForSessions(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sessionCount() == n) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // A new client, once the manager holds `sessions` sessions with it.
  std::unique_ptr<RawClient> connect(size_t sessions) {
    auto c = std::make_unique<RawClient>(port_);
    EXPECT_TRUE(waitForSessions(sessions));
    return c;
  }
  int advanceAndFire(uint32_t ms) {
    int fired = 0;
    runOnIo([&] {
      clock_.advance(ms);
      fired = timers_.fireDue();
    });
    return fired;
  }

  LibrarySettings settings_;
  platform::ManualTickSource clock_;  // moved on the IO thread only
  testing_support::ManualTimers timers_{&clock_};
  IOThread thread_;
  typename Side::Manager manager_;
  std::unique_ptr<TcpAcceptor> acceptor_;
  uint16_t port_ = 0;
};

using Sides = ::testing::Types<PellorSide, Pravik2Side>;
TYPED_TEST_SUITE(ControlSessionTest, Sides);

// Strangers (connections without a successful login; a refused login counts
// as none) are closed at the login deadline, the default one and a set one;
// a logged-in session stays.
TYPED_TEST(ControlSessionTest, AConnectionWithoutLoginIsClosedAtTheLoginTimeout) {
  struct Case {
    const char* setting;  // "login_timeout_ms", null: the default
    uint32_t timeoutMs;
  };
  auto loggedIn = this->connect(1);
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  for (const Case& c : {Case{nullptr, 10000}, Case{"3000", 3000}}) {
    SCOPED_TRACE(c.timeoutMs);
    if (c.setting != nullptr) {
      ASSERT_EQ(this->settings_.setOption("login_timeout_ms", c.setting), 0);
    }
    auto refused = this->connect(2);
    EXPECT_EQ(TypeParam::login(*refused, false), TypeParam::kRefused);
    auto silent = this->connect(3);
    this->advanceAndFire(c.timeoutMs - 1);
    EXPECT_EQ(this->sessionCount(), 3u) << "not yet due";
    EXPECT_GE(this->advanceAndFire(1), 1);
    EXPECT_TRUE(refused->waitClosed());
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(this->waitForSessions(1));
    EXPECT_EQ(TypeParam::login(*loggedIn, true), 0) << "the logged-in sender is served";
  }
}

// Beyond "max_pending_logins" strangers the oldest of them that has sent
// nothing gives way to the newcomer; sessions that have logged in never
// count.
TYPED_TEST(ControlSessionTest, TheOldestConnectionWithoutLoginGivesWayBeyondTheCap) {
  ASSERT_EQ(this->settings_.setOption("max_pending_logins", "3"), 0);
  auto loggedIn = this->connect(1);
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  auto first = this->connect(2);
  auto refused = this->connect(3);
  EXPECT_EQ(TypeParam::login(*refused, false), TypeParam::kRefused);
  auto third = this->connect(4);
  RawClient fourth(this->port_);
  EXPECT_TRUE(first->waitClosed());
  ASSERT_TRUE(this->waitForSessions(4));
  EXPECT_EQ(TypeParam::login(*third, true), 0);
  auto fifth = this->connect(5);  // a logged-in session no longer counts
  RawClient sixth(this->port_);
  EXPECT_TRUE(fourth.waitClosed()) << "silent, unlike the older one refused";
  ASSERT_TRUE(this->waitForSessions(5));
  // The others are served.
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  EXPECT_EQ(TypeParam::login(*refused, true), 0);
  EXPECT_EQ(TypeParam::login(*fifth, true), 0);
  EXPECT_EQ(TypeParam::login(sixth, true), 0);
}

// The trace lines of the session core, each checked here once (the exact
// wording of the login-deadline and stranger-cap lines is the pending-login
// set's, tests/core/pending_logins_test.cpp): a stranger's close names the
// protocol of its port; a session's close and a failed send name the reason.
TYPED_TEST(ControlSessionTest, TraceLines) {
  // True once one line holds both parts.
  auto lineWith = [](TraceCapture& trace, const std::string& a, const std::string& b) {
    return testing_support::pollUntil(
        [&] {
          for (const std::string& line : trace.lines())
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
          return false;
        },
        testing_support::deadlineIn(5000));
  };
  {
    TraceCapture trace;
    auto silent = this->connect(1);
    this->advanceAndFire(10000);
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(lineWith(trace, TypeParam::kConnectionTrace, " closed: no login within 10000 ms"));
    EXPECT_TRUE(this->waitForSessions(0));
  }
  {
    TraceCapture trace;
    auto c = this->connect(1);
    EXPECT_EQ(TypeParam::login(*c, true), 0);
    c.reset();
    EXPECT_TRUE(this->waitForSessions(0));
    EXPECT_TRUE(trace.waitFor("session onClose for reason -6."));
  }
  {
    TraceCapture trace;
    auto c = this->connect(1);
    this->runOnIo([&] {
      ASSERT_EQ(this->manager_.sessionList().size(), 1u);
      TcpConnection* connection = this->manager_.sessionList().front()->tcpConnection();
      ASSERT_NE(connection, nullptr);
      ::shutdown(connection->get_handle(), SHUT_WR);
    });
    EXPECT_EQ(TypeParam::login(*c, true), 999) << "the answer cannot be sent";
    EXPECT_TRUE(this->waitForSessions(0));
    EXPECT_TRUE(trace.waitFor("session onError for reason -6."));
  }
}

}  // namespace
}  // namespace cm
