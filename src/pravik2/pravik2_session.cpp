#include "pravik2/pravik2_session.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "call/media_desp.h"
#include "call/pravik2_call.h"
#include "core/library_settings.h"
#include "platform/secret_compare.h"
#include "platform/socket_util.h"
#include "platform/uuid.h"
#include "pravik2/pravik2_call_leg.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session_manager.h"
#include "pravik2/pravik2_trace_text.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Copies at most size-1 bytes of `text` and keeps the NUL the zeroed record
// already has.
void copyText(char* field, size_t size, const std::string& text) {
  std::memcpy(field, text.data(), text.size() < size - 1 ? text.size() : size - 1);
}

// Answers a refused request: `rsp` (which already carries the request's seq
// and token) goes out with `session` and `error`.
template <typename Rsp>
void sendRefusal(Pravik2SessionBase* session, Rsp& rsp, int32_t sessionNumber, int32_t error) {
  rsp.session = sessionNumber;
  rsp.error = error;
  sendPravik2Msg(session, rsp);
}

}  // namespace

Pravik2Session::Pravik2Session(Pravik2SessionManager* manager, Pravik2CallUser* callUser,
                               const LibrarySettings* settings, TcpConnection* connection,
                               int32_t sessionId)
    : Pravik2SessionBase(callUser, connection),
      manager_(manager),
      sessionId_(sessionId),
      settings_(settings) {}

Pravik2Session::~Pravik2Session() {
  CM_TRACE(medialog::kTraceDebug, "~Pravik2ServerSession _session_id:%d ", sessionId_);
}

void Pravik2Session::onData(const char* data, int length) {
  if (!hasToken_ && manager_ != nullptr && length > 0) manager_->pendingLogins().noteBytes(this);
  Pravik2SessionBase::onData(data, length);
}

void Pravik2Session::onSessionClose(int reason) {
  CM_TRACE(medialog::kTraceDebug, "onSessionClose reason:%d ", reason);
  if (manager_ != nullptr) manager_->removeSession(this);  // may destroy this session
}

void Pravik2Session::parseMsg(std::string& text) {
  // Passwords and pins are masked in every line that shows the text.
  const std::string shown = redactPravik2Secrets(text);
  CM_TRACE(medialog::kTraceDebug, "onPravik2Message %s ", shown.c_str());

  Json::Value root;
  std::string errors;
  if (!parsePravik2Json(text.data(), text.data() + text.size(), &root, &errors)) {
    CM_TRACE(medialog::kTraceError, "Pravik2ServerSession::parseMsg failed:%s err:%s",
             shown.c_str(), errors.c_str());
    return;
  }
  static const char kMsgKey[] = "msg";
  const Json::Value* type =
      root.isObject() ? root.find(kMsgKey, kMsgKey + sizeof(kMsgKey) - 1) : nullptr;
  if (type == nullptr || type->isNull()) {
    CM_TRACE(medialog::kTraceError, "Pravik2ServerSession::parseMsg failed:%s ", shown.c_str());
    return;
  }
  // Only a text can name a message type; anything else is ignored like an
  // unknown type.
  if (!type->isString()) return;
  const std::string msg = type->asString();
  if (msg == "login") {
    Pravik2Login m;
    m.decode(root);
    handleLogin(m);
  } else if (msg == "setup") {
    Pravik2Setup m;
    m.decode(root);
    handleSetup(m);
  } else if (msg == "hangup") {
    Pravik2Hangup m;
    m.decode(root);
    handleHangup(m);
  } else if (msg == "update") {
    Pravik2Update m;
    m.decode(root);
    handleUpdate(m);
  }
}

void Pravik2Session::handleLogin(Pravik2Login& msg) {
  Pravik2LoginRsp rsp(platform::newTimeUuid());
  const std::string user =
      settings_ != nullptr ? settings_->loginUser() : std::string(PRAVIK_DEFAULT_LOGIN_USER);
  const std::string pass = settings_ != nullptr ? settings_->loginPass() : std::string();
  // A password is asked for only when one is set; neither text is traced.
  if (msg.user != user || (!pass.empty() && !platform::secretsEqual(msg.pass, pass)))
    rsp.error = kPravik2BadUser;
  hasToken_ = rsp.error == kPravik2Ok && !rsp.tokon.empty();
  token_ = hasToken_ ? rsp.tokon : std::string();
  if (hasToken_ && manager_ != nullptr && !manager_->onLoggedIn(this)) {
    // The port holds as many logged-in senders as it may.
    hasToken_ = false;
    token_.clear();
    rsp.tokon.clear();
    rsp.error = kPravik2Busy;
    sendPravik2Msg(this, rsp);
    closeAfterFlush();
    return;
  }
  sendPravik2Msg(this, rsp);
}

bool Pravik2Session::holdsCall() const {
  for (const auto& entry : legs_)
    if (entry.second->holdsChannel()) return true;
  return false;
}

void Pravik2Session::handleSetup(Pravik2Setup& msg) {
  UeHostInfo host;
  std::memset(&host, 0, sizeof(host));
  copyText(host.hostName, sizeof(host.hostName), msg.name);
  if (connection_ != nullptr) {
    platform::formatIpv4(connection_->remoteAddress().get_ip_address(), host.ipAddr,
                         sizeof(host.ipAddr));
  }
  host.deviceType = msg.device_type;

  Pravik2SetupRsp rsp;
  rsp.seq = msg.seq;
  rsp.tokon = msg.tokon;
  if (!tokenMatches(msg.tokon)) {
    sendRefusal(this, rsp, -1, kPravik2BadToken);
    return;
  }
  const std::string authCode = settings_ != nullptr ? settings_->authCode() : std::string();
  // Device type 6 presents the code as its pin; with "auth_code_devices"
  // "all" every device must.
  const bool codeAsked = msg.device_type == kPravik2AuthDeviceType ||
                         (settings_ != nullptr && settings_->authCodeAllDevices());
  if (!authCode.empty() && codeAsked && !platform::secretsEqual(msg.pin, authCode)) {
    CM_TRACE(medialog::kTraceError,
             "Pravik2ServerSession setup refused, auth code mismatch, session:%d", sessionId_);
    sendRefusal(this, rsp, -1, kPravik2BadAuthCode);
    return;
  }

  // A call still running on this session ends before the new one starts, so
  // no call is left without the session that carries it.
  auto old = legs_.find(sessionId_);
  if (old != legs_.end()) {
    std::shared_ptr<Pravik2CallLeg> previous = old->second;
    CM_TRACE(medialog::kTraceWarning, "Pravik2ServerSession new setup ends call of session:%d",
             sessionId_);
    if (callUser_ != nullptr) callUser_->onPravik2CallEnd(previous, 0);
    releaseLeg(previous);
    if (!isOpen()) return;
  }

  auto leg = std::make_shared<Pravik2CallLeg>(token_, this);
  leg->setSessionId(sessionId_);
  // Stored before the call manager runs: if its answer fails and closes the
  // session, the close ends this call too.
  legs_[sessionId_] = leg;
  Pravik2StreamParams offer;
  offer.videoPort = msg.vport;
  offer.videoTransport = msg.vtran_type;
  offer.audioPort = msg.aport;
  offer.audioTransport = msg.atran_type;
  offer.playerMode = msg.player_mode;
  if (callUser_ != nullptr) callUser_->onNewPravik2Call(leg, offer, &host);
}

void Pravik2Session::handleHangup(Pravik2Hangup& msg) {
  Pravik2HangupRsp rsp;
  rsp.seq = msg.seq;
  rsp.tokon = msg.tokon;
  if (!tokenMatches(msg.tokon)) {
    sendRefusal(this, rsp, -1, kPravik2BadToken);
    return;
  }
  auto it = legs_.find(msg.session);
  if (it != legs_.end()) {
    std::shared_ptr<Pravik2CallLeg> leg = it->second;
    if (callUser_ != nullptr) callUser_->onPravik2CallEnd(leg, 0);
    releaseLeg(leg);
    return;
  }
  sendRefusal(this, rsp, msg.session, kPravik2BadToken);  // no call under that number
}

void Pravik2Session::handleUpdate(Pravik2Update& msg) {
  if (!tokenMatches(msg.tokon)) return;
  auto it = legs_.find(msg.session);
  if (it == legs_.end()) return;
  std::shared_ptr<Pravik2CallLeg> leg = it->second;
  if (callUser_ != nullptr) callUser_->onPravik2CallUpdate(leg, msg.ctrl, msg.value);
}

}  // namespace cm
