#include "sender/pravik2_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "sender/media_socket.h"
#include "sender/pravik2_client_codec.h"
#include "support/loopback.h"

namespace sender {
namespace {

// A parse error is reported with EXPECT because ASSERT needs a function that returns void; the
// caller then goes on with whatever value there is.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
  return v;
}

// The whole text is compared, so key order, spacing, the key spelling "tokon" and the closing
// newline are all fixed here. The terminating NUL is not part of the encoded text.
TEST(Pravik2ClientCodec, SenderMessagesAreCompactJsonWithSortedKeys) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {encodeLogin("mavel", "secret", 1),
       "{\"msg\":\"login\",\"pass\":\"secret\",\"seq\":1,\"user\":\"mavel\"}\n"},
      {encodeUpdate("tok", 4, 2, 2, 0),
       "{\"ctrl\":2,\"msg\":\"update\",\"seq\":4,\"session\":2,\"tokon\":\"tok\",\"value\":0}\n"},
      {encodeHangup("tok", 5, 2),
       "{\"msg\":\"hangup\",\"seq\":5,\"session\":2,\"tokon\":\"tok\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);

  // The quote in the name has to come out escaped. The ports and atran_type are not set here and
  // are expected as 0 in the text rather than left out.
  Pravik2SetupRequest s;
  s.tokon = "t";
  s.name = "ph\"one";
  s.pin = "1234";
  s.seq = 2;
  s.deviceType = 6;
  s.vtranType = 1;
  s.playerMode = 2;
  EXPECT_EQ(encodeSetup(s),
            "{\"aport\":0,\"atran_type\":0,\"device_type\":6,\"msg\":\"setup\",\"name\":"
            "\"ph\\\"one\",\"pin\":\"1234\",\"player_mode\":2,\"seq\":2,\"tokon\":\"t\","
            "\"vport\":0,\"vtran_type\":1}\n");
}

// Two degrees of failure are told apart. Text that is not a JSON object with a string "msg" is not
// decoded at all and gives a reason. An object with a missing or mistyped key, or an unknown
// "msg", is decoded with complete set to false.
TEST(Pravik2ClientCodec, DecodesReceiverMessages) {
  struct Case {
    const char* text;
    bool parsed;
    bool complete;
    const char* msg;
    int error, session, vport, aport, ctrl;
  } cases[] = {
      {"{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"abc\"}\n", true, true, "login_rsp",
       0, 0, 0, 0, 0},
      {"{\"aport\":25004,\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":3,"
       "\"tokon\":\"\",\"vport\":25002}",
       true, true, "setup_rsp", 0, 3, 25002, 25004, 0},
      {"{\"aport\":0,\"error\":-8,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":5,\"session\":-1,"
       "\"tokon\":\"x\",\"vport\":0}",
       true, true, "setup_rsp", -8, -1, 0, 0, 0},
      {"{\"ctrl\":2,\"msg\":\"update\",\"seq\":1,\"session\":3,\"tokon\":\"t\",\"value\":0}", true,
       true, "update", 0, 3, 0, 0, 2},
      {"{\"msg\":\"hangup\",\"seq\":2,\"session\":3,\"tokon\":\"t\"}", true, true, "hangup", 0, 3,
       0, 0, 0},
      // A key of the wrong JSON type: parsed, but not complete, no exception.
      {"{\"ctrl\":\"2\",\"msg\":\"update\",\"seq\":1,\"session\":3,\"tokon\":\"t\",\"value\":0}",
       true, false, "update", 0, 3, 0, 0, 0},
      {"{\"msg\":\"update\",\"tokon\":[1]}", true, false, "update", 0, 0, 0, 0, 0},
      {"{\"error\":1e20,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"a\"}", true, false, "login_rsp",
       0, 0, 0, 0, 0},
      {"{\"msg\":\"mystery\"}", true, false, "mystery", 0, 0, 0, 0, 0},
      {"not json", false, false, "", 0, 0, 0, 0, 0},
      {"[1,2]", false, false, "", 0, 0, 0, 0, 0},
      {"{\"msg\":3}", false, false, "", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Pravik2Message m;
    std::string why;
    ASSERT_EQ(decodeReceiverMessage(c.text, &m, &why), c.parsed);
    if (!c.parsed) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    // An unusable value leaves its field at 0: ctrl given as the string "2" reads as 0, and so
    // does an error of 1e20, which does not fit an int. An error of 0 therefore means success only
    // together with complete.
    EXPECT_EQ(m.complete, c.complete);
    EXPECT_EQ(m.msg, c.msg);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(m.session, c.session);
    EXPECT_EQ(m.vport, c.vport);
    EXPECT_EQ(m.aport, c.aport);
    EXPECT_EQ(m.ctrl, c.ctrl);
  }
}

// A scripted receiver on a loopback port: reads NUL-terminated texts and
// answers each with the bytes the script gives for it.
class FakeReceiver {
 public:
  FakeReceiver() {
    listenFd_ = testing_support::listenOnLoopback(&port_);
    EXPECT_GE(listenFd_, 0);
  }
  ~FakeReceiver() {
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }

  // For the i-th text received, writes replies[i] in the pieces given; then
  // after the last reply closes the connection.
  void run(std::vector<std::vector<std::string>> replies) {
    // The script is copied into the thread. The thread fills received without a lock, so it may be
    // read only after join().
    thread_ = std::thread([this, replies] {
      int fd = ::accept(listenFd_, nullptr, nullptr);
      std::string buf;
      for (const auto& pieces : replies) {
        // One read may bring part of a text or several texts. Reading goes on only while the
        // buffer holds no NUL, so a text that came along with the previous one is answered without
        // another recv().
        while (buf.find('\0') == std::string::npos) {
          char tmp[1024];
          ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
          // The client closed early or the read failed: the remaining replies are not written, and
          // received shows how far the script got.
          if (n <= 0) {
            ::close(fd);
            return;
          }
          buf.append(tmp, static_cast<size_t>(n));
        }
        size_t nul = buf.find('\0');
        received.push_back(buf.substr(0, nul));
        // The NUL goes too; otherwise the next round would find it at once and record an empty
        // text.
        buf.erase(0, nul + 1);
        for (const std::string& p : pieces) {
          writeAll(fd, reinterpret_cast<const uint8_t*>(p.data()), p.size());
        }
      }
      ::close(fd);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> received;

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The NUL is built with a count because appending the literal "\0" would add nothing: as a C
// string it is empty.
std::string z(const std::string& s) { return s + std::string(1, '\0'); }

TEST(Pravik2Client, LoginSetupAndReceiverRequestsSplitAcrossWrites) {
  FakeReceiver r;
  const std::string loginRsp = "{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"T1\"}\n";
  const std::string setupRsp =
      "{\"aport\":25004,\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,"
      "\"session\":7,\"tokon\":\"\",\"vport\":25002}\n";
  const std::string update =
      "{\"ctrl\":2,\"msg\":\"update\",\"seq\":1,\"session\":7,\"tokon\":\"T1\",\"value\":0}\n";
  const std::string hangup = "{\"msg\":\"hangup\",\"seq\":2,\"session\":7,\"tokon\":\"T1\"}\n";
  // Four texts and an empty one follow each other in a single reply: the setup response, the
  // update, an empty text, "garbage" and the hangup. The cut at 50 falls inside the setup
  // response, so the second write carries its end and all the rest.
  std::string setupAndMore =
      z(setupRsp) + z(update) + std::string(1, '\0') + "garbage" + std::string(1, '\0') + z(hangup);
  r.run({
      {loginRsp.substr(0, 10), loginRsp.substr(10), std::string(1, '\0')},  // split, NUL last
      {setupAndMore.substr(0, 50), setupAndMore.substr(50)},
      {},  // the client's hangup: no answer, then close
  });
  Pravik2Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
  Pravik2Message m;
  ASSERT_TRUE(c.login("mavel", "pw", 2000, &m));
  EXPECT_EQ(m.error, 0);
  EXPECT_EQ(c.token(), "T1");
  Pravik2SetupRequest s;
  s.vtranType = 1;
  // Returns with the setup response although the update and the hangup may already have been read
  // with it; those must be kept for poll().
  ASSERT_TRUE(c.setup(s, 2000, &m));
  EXPECT_EQ(m.vport, 25002);
  EXPECT_EQ(m.aport, 25004);
  EXPECT_EQ(c.session(), 7);
  ASSERT_TRUE(c.poll(2000, &m));
  EXPECT_EQ(m.msg, "update");
  EXPECT_EQ(m.ctrl, 2);
  ASSERT_TRUE(c.poll(2000, &m));  // the empty text and "garbage" are skipped
  EXPECT_EQ(m.msg, "hangup");
  // Only "garbage" counts as bad; the empty text is skipped without being counted.
  EXPECT_EQ(c.badMessages(), 1);
  ASSERT_TRUE(c.hangup());
  // The script ends after the client's hangup, its third text, so joining here cannot wait for
  // more input.
  r.join();
  ASSERT_EQ(r.received.size(), 3u);
  Json::Value setup = parse(r.received[1]);
  EXPECT_EQ(setup["msg"].asString(), "setup");
  EXPECT_EQ(setup["tokon"].asString(), "T1");  // the login token is carried
  EXPECT_EQ(setup["vtran_type"].asInt(), 1);
  Json::Value bye = parse(r.received[2]);
  EXPECT_EQ(bye["msg"].asString(), "hangup");
  EXPECT_EQ(bye["session"].asInt(), 7);
  // Nothing is left to deliver by now, so poll() runs into the closed connection and marks the
  // client as disconnected.
  EXPECT_FALSE(c.poll(2000, &m));  // the receiver closed
  EXPECT_FALSE(c.isConnected());
}

TEST(Pravik2Client, RefusedLoginKeepsNoToken) {
  FakeReceiver r;
  // The refusal carries a token on purpose: the client must drop "X" because the error is not 0.
  r.run({{z("{\"error\":-1,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"X\"}\n")}});
  Pravik2Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
  Pravik2Message m;
  // An answer that refuses is still an answer, so login() returns true and the caller has to look
  // at error.
  ASSERT_TRUE(c.login("nobody", "", 2000, &m));
  EXPECT_EQ(m.error, -1);
  EXPECT_EQ(c.token(), "");
}

TEST(Pravik2Client, NoAnswerAndOverlongMessageFail) {
  {
    FakeReceiver r;
    // One reply without pieces: the connection closes right after the login is read, so login()
    // fails through the close and need not use up its 2000 ms.
    r.run({{}});  // reads the login, never answers, closes
    Pravik2Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
    Pravik2Message m;
    EXPECT_FALSE(c.login("mavel", "", 2000, &m));
    EXPECT_FALSE(c.failure().empty());
  }
  {
    FakeReceiver r;
    // There is no NUL in these bytes, so the client cannot wait for the end of the text and has to
    // give up at its size limit.
    r.run({{std::string(Pravik2Client::kMaxMessage + 10, 'x')}});
    Pravik2Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
    Pravik2Message m;
    EXPECT_FALSE(c.login("mavel", "", 2000, &m));
    EXPECT_FALSE(c.isConnected());
    // The exact text matters, because the script closes the connection afterwards and that alone
    // would also end the login.
    EXPECT_EQ(c.failure(), "receiver message too long");
  }
}

TEST(Pravik2Client, ConnectToClosedPortFails) {
  // A port the system has just handed out and that was closed again gives a number on which
  // nothing is listening.
  uint16_t port;
  {
    FakeReceiver r;  // bound, then closed at scope end
    port = r.port();
  }
  Pravik2Client c;
  EXPECT_FALSE(c.connect("127.0.0.1", port, 1000));
  // Sending without a connection has to report false.
  EXPECT_FALSE(c.sendUpdate(2, 0));
}

}  // namespace
}  // namespace sender
