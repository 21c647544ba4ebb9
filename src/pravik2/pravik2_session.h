// The receiver's side of one Pravik2 dialogue:
//
//   sender                         receiver
//   login  ----------------------> login_rsp (fresh token; error -1 for a
//                                  user other than the "login_user" setting)
//   setup (token) ---------------> the call manager, which answers through
//                                  the call leg with setup_rsp
//   update (token, session) -----> the call manager
//   hangup (token, session) -----> the call ends (hangup_rsp -8 only when
//                                  the session number has no call)
//
// A session serves one call at a time under its own session number (a new
// setup replaces its call), whatever "max_channels_per_session" allows.
// With "auth_code_devices" "all" every setup must carry the "auth_code" as
// its pin, not only those of device type 6.
// IO thread only.
#pragma once

#include <cstdint>
#include <string>

#include "pravik2/pravik2_session_base.h"

namespace cm {

class LibrarySettings;
class Pravik2SessionManager;
class Pravik2Login;
class Pravik2Setup;
class Pravik2Hangup;
class Pravik2Update;

// Result codes on the wire.
constexpr int32_t kPravik2Ok = 0;
constexpr int32_t kPravik2BadUser = -1;
constexpr int32_t kPravik2BadToken = -8;
constexpr int32_t kPravik2BadAuthCode = -10;
// "login_rsp": the port holds as many logged-in senders as it may (the code
// of a busy receiver); the connection closes after the answer.
constexpr int32_t kPravik2Busy = -15;
constexpr int32_t kPravik2AuthDeviceType = 6;  // devices whose pin is checked

class Pravik2Session : public Pravik2SessionBase {
 public:
  // `settings` gives "login_user" and "auth_code", read at each login and
  // setup.
  Pravik2Session(Pravik2SessionManager* manager, Pravik2CallUser* callUser,
                 const LibrarySettings* settings, TcpConnection* connection, int32_t sessionId);
  ~Pravik2Session() override;

  // Notes a stranger's first bytes with the manager (it is then displaced
  // last), then frames them.
  void onData(const char* data, int length) override;

  bool hasToken() const { return hasToken_; }
  // True while its call holds a channel.
  bool holdsCall() const;
  const std::string& currentToken() const { return token_; }
  // The session number its call legs put in their messages.
  int32_t sessionId() const { return sessionId_; }

 protected:
  void onPravik2Message(std::string& text) override { parseMsg(text); }
  void onSessionClose(int reason) override;

 private:
  void parseMsg(std::string& text);
  void handleLogin(Pravik2Login& msg);
  void handleSetup(Pravik2Setup& msg);
  void handleHangup(Pravik2Hangup& msg);
  void handleUpdate(Pravik2Update& msg);
  bool tokenMatches(const std::string& tokon) const { return hasToken_ && tokon == token_; }

  Pravik2SessionManager* manager_;
  const int32_t sessionId_;
  const LibrarySettings* settings_;
  std::string token_;
  bool hasToken_ = false;
};

}  // namespace cm
