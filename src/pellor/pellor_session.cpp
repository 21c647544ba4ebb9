/*
 * Serves the receiver's side of one sender connection: requests drive a login state, a map of call
 * legs and a heartbeat watchdog, while the call manager behind callUser_ is told of each call's
 * start, changes and end. Bytes enter at onData, the base class frames them, and onMessage picks a
 * handler by message type. A matching login has to come before a call-in, because loggedIn_ and
 * uid_ gate handleSetupCall; later call requests look their leg up by CallID. Callbacks may close
 * the session in the middle of a handler, so several handlers hold a shared reference to it while
 * they run.
 */
#include "pellor/pellor_session.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "pellor/pellor_call_leg.h"
#include "pellor/pellor_pdu.h"
#include "pellor/pellor_session_manager.h"
#include "platform/secret_compare.h"
#include "platform/socket_util.h"
#include "pravik/pravik_defaults.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Keeps only the low 32 bits of a 64-bit pointer, so the result is a label for %x in traces and
// cannot be turned back into a pointer.
unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

int sendBytes(PellorSessionBase* session, const std::vector<uint8_t>& pdu) {
  return session->send(reinterpret_cast<const char*>(pdu.data()),
                       static_cast<unsigned>(pdu.size()));
}

void warnNoCall(const CallID& id) {
  CM_TRACE(medialog::kTraceWarning, "can't find call of CallID:[%d:%d]", static_cast<int>(id.uid),
           static_cast<int>(id.callSeq));
}

}  // namespace

int HeartbeatTimer::handle_timeout(const ACE_Time_Value&, const void*) {
  // The session may delete this handler while it handles the timeout:
  // nothing of it is touched afterwards.
  PellorSession* session = session_;
  // Copied because onHeartbeatTimeout takes the id by reference: a reference to id_ would dangle
  // once the session frees this timer.
  const CallID id = id_;
  session->onHeartbeatTimeout(id);
  return 0;
}

PellorSession::PellorSession(PellorSessionManager* manager, ICallUser* callUser,
                             TcpConnection* connection, ITimerScheduler* timers)
    : PellorSessionBase(callUser, connection, timers), manager_(manager) {
  CM_TRACE(medialog::kTraceDebug, "Session created %x", addressOf(this));
}

// The pending watchdog holds a raw pointer to this session, so it has to be cancelled before the
// object goes.
PellorSession::~PellorSession() {
  cancelHeartbeat();
  CM_TRACE(medialog::kTraceDebug, "Session destroyed %x", addressOf(this));
}

// Null when no shared_ptr owns the session, for instance once its destructor has begun, so callers
// test the result. The unchecked cast holds because the object asking is itself a PellorSession.
std::shared_ptr<PellorSession> PellorSession::self() {
  return std::static_pointer_cast<PellorSession>(weak_from_this().lock());
}

void PellorSession::onData(const char* data, int length) {
  // Noted before the framing, since these same bytes may complete the login that sets loggedIn_,
  // or a request that ends the session.
  if (!loggedIn_ && manager_ != nullptr && length > 0) manager_->pendingLogins().noteBytes(this);
  PellorSessionBase::onData(data, length);
}

CallID PellorSession::watchedCall() const { return heartbeat_ ? heartbeat_->callId() : CallID{}; }

// Returns a shared copy, so the leg stays alive in the caller after its map entry is erased; null
// when the id is unknown.
std::shared_ptr<PellorSessionBase::Leg> PellorSession::findCall(const CallID& id) {
  auto it = calls_.find(id);
  return it == calls_.end() ? nullptr : it->second;
}

// The timer is cancelled before its handler is freed, because the scheduler was given a raw
// pointer to that handler. After a timeout the id is already -1 and only the handler is left to
// free. Calling it twice does no harm.
void PellorSession::cancelHeartbeat() {
  if (heartbeatTimerId_ != -1) {
    if (timers_ != nullptr) timers_->cancelTimer(heartbeatTimerId_);
    heartbeatTimerId_ = -1;
  }
  heartbeat_.reset();
}

void PellorSession::onSessionClose(int) {
  cancelHeartbeat();
  // This reference keeps the object alive until the function returns, even if the manager drops
  // the last other one.
  std::shared_ptr<PellorSession> me = self();
  if (manager_ != nullptr && me != nullptr) manager_->removeSession(me.get());  // may destroy this
}

void PellorSession::onMessage(const char* pdu, unsigned length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pdu);
  PellorPduHeader header;
  if (PellorPdu::decodeHeader(bytes, length, &header) != 0) return;
  CM_TRACE(medialog::kTraceDebug, "Receive msg: %x from %s", header.msgType, userName_.c_str());
  // The framing hands on exactly 28 + bodyLen bytes.
  const uint8_t* body = bytes + PellorPdu::kHeaderSize;
  const size_t bodyLen = length - PellorPdu::kHeaderSize;
  switch (header.msgType) {
    case LoginRqst: handleLogin(body, bodyLen); break;
    case LogoutRqst: handleLogout(); break;
    case SetupCallRqst: handleSetupCall(body, bodyLen); break;
    case ConnectCallRqst: handleConnectCall(body, bodyLen, false); break;
    case ModifyCallRqst: handleConnectCall(body, bodyLen, true); break;
    case HangupCallRqst: handleHangupCall(body, bodyLen); break;
    case IFrameRqst: handleIFrameRqst(body, bodyLen); break;
    // Takes the whole PDU rather than the body, because the handler is public and decodes the
    // header itself.
    case HeartbeatRqst: handleHeartbeat(pdu, length); break;
    default: break;  // not a request the receiver serves
  }
}

void PellorSession::handleLogin(const uint8_t* body, size_t bodyLen) {
  // Every LoginRqst takes an id, even one that is dropped.
  uid_ = manager_ != nullptr ? manager_->nextUid() : 0;
  PellorLoginBody login;
  if (PellorPdu::decodeLoginBody(body, bodyLen, &login) != 0) return;
  if (login.userName.empty()) {
    char name[24];
    std::snprintf(name, sizeof(name), "user%u", uid_);
    userName_ = name;
  } else {
    userName_ = login.userName;
  }
  cancelIdleTimer();
  // The auth text must be the "login_pass" setting when one is set, and the
  // "auth_code" setting otherwise (empty by default).
  const std::string pass = manager_ != nullptr ? manager_->loginPass() : std::string();
  // A non-empty "login_pass" wins outright: the "auth_code" is then not accepted as an
  // alternative.
  const std::string expected =
      !pass.empty() ? pass : (manager_ != nullptr ? manager_->authCode() : std::string());
  int32_t result = 0;
  if (!platform::secretsEqual(login.authText, expected)) {
    // Neither text is traced.
    CM_TRACE(medialog::kTraceError, "user %s login refused, wrong auth text", userName_.c_str());
    result = PellorPdu::kLoginBadAuth;
  }
  // A refused login also ends an earlier one of this session: a later
  // call-in needs a login that matched.
  loggedIn_ = result == 0;
  // The manager is asked only after the auth text has matched, so a sender with a wrong text does
  // not take one of the limited places.
  if (loggedIn_ && manager_ != nullptr && !manager_->onLoggedIn(this)) {
    // The port holds as many logged-in senders as it may.
    loggedIn_ = false;
    refuseLoginAndClose(PellorPdu::kLoginBusy);
    return;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "user %s login rt:%d", userName_.c_str(),
           static_cast<int>(result));
  sendBytes(this, PellorPdu::buildLoginResp(result, uid_));
}

// The response goes to the send queue first, then reading stops, so no further request is served
// while it drains. Removal from the manager may drop the last outside reference; `me` keeps
// closeAfterFlush() valid after that.
void PellorSession::refuseLoginAndClose(int32_t result) {
  std::shared_ptr<PellorSession> me = self();  // alive until the end of this handler
  CM_TRACE(medialog::kTraceDebugInfo, "user %s login rt:%d", userName_.c_str(),
           static_cast<int>(result));
  sendBytes(this, PellorPdu::buildLoginResp(result, uid_));
  stopReading();
  cancelIdleTimer();
  if (manager_ != nullptr && me != nullptr) manager_->removeSession(me.get());
  closeAfterFlush();
}

bool PellorSession::holdsCall() const { return channelsHeld() != 0; }

// Legs without a channel are skipped: five calls of which two hold a channel give 2. This is why
// the channel limit and the limit on calls are tested separately in handleSetupCall.
size_t PellorSession::channelsHeld() const {
  size_t n = 0;
  for (const auto& entry : calls_) n += entry.second->holdsChannel() ? 1 : 0;
  return n;
}

void PellorSession::handleLogout() {
  std::shared_ptr<PellorSession> me = self();  // alive until the end of this handler
  // The calls end while the session is still attached and before the response is sent, so whatever
  // their end sends goes ahead of the LogoutResp.
  endAllCalls(0);
  sendBytes(this, PellorPdu::buildLogoutResp());
  CM_TRACE(medialog::kTraceDebugInfo, "user %s logout", userName_.c_str());
  // Nothing more is read from this sender, and the connection closes once
  // the response has left, even while a leg still holds this session.
  stopReading();
  loggedIn_ = false;
  cancelIdleTimer();
  cancelHeartbeat();
  if (manager_ != nullptr && me != nullptr) manager_->removeSession(me.get());
  closeAfterFlush();
}

int PellorSession::sendSetupCallResp(const CallID& id, int code) {
  const int rc = sendBytes(this, PellorPdu::buildSetupCallResp(id, code, code, nullptr));
  CM_TRACE(medialog::kTraceDebug, "user %s sendSetupCallResp: %d", userName_.c_str(), rc);
  return rc;
}

// Tests run in a fixed order: login and uid, kind of offer, a running call with the same id,
// channels held, calls held. A refusal is answered here at once; a call-in that passes is stored
// and handed to the call manager, which answers through the leg. An undecodable body gets no
// answer, since it yields no CallID to answer with.
void PellorSession::handleSetupCall(const uint8_t* body, size_t bodyLen) {
  // About 3.5 KiB: kept off the IO thread's stack frame chain of callbacks.
  std::unique_ptr<PellorSetupBody> setup(new PellorSetupBody());
  if (PellorPdu::decodeSetupBody(body, bodyLen, setup.get()) != 0) return;
  const CallID id = setup->callId;
  // The CallID has to carry the uid of this session's latest login: after a LoginResp with uid
  // 100, a call-in for [101:1] is refused.
  if (!loggedIn_ || id.uid != uid_) {
    sendSetupCallResp(id, PellorPdu::kCallRefused);
    CM_TRACE(medialog::kTraceError, "user %s callin failed, uid [%d] m_uid[%d] is not correct!",
             userName_.c_str(), static_cast<int>(id.uid), static_cast<int>(uid_));
    return;
  }
  if (setup->offer.type == kMediaDespLive) {
    sendSetupCallResp(id, PellorPdu::kCallRefused);
    CM_TRACE(medialog::kTraceError,
             "not RIMO_LIVE_MASTER now reject rimolive user %s callin, uid [%d] is not correct!",
             userName_.c_str(), static_cast<int>(id.uid));
    return;
  }
  std::shared_ptr<PellorSession> me = self();
  if (connection_ == nullptr || me == nullptr) return;
  // A call with this CallID that is still running ends first, so no call is
  // left without the session that carries it.
  if (std::shared_ptr<Leg> old = findCall(id)) {
    CM_TRACE(medialog::kTraceWarning, "user %s callin [%d:%d] replaces the running call",
             userName_.c_str(), static_cast<int>(id.uid), static_cast<int>(id.callSeq));
    // Erased before onCallEnd, so the callback no longer finds the old leg in the map. It also
    // frees its place for the limits below: with 32 calls held, replacing one leaves 31 and the
    // new call fits.
    calls_.erase(id);
    if (callUser_ != nullptr) callUser_->onCallEnd(old, 0);
    // Ending the old call may have closed the session, and then there is no connection left to
    // answer on or to take the peer address from.
    if (connection_ == nullptr) return;
  }
  const size_t maxChannels = manager_ != nullptr ? manager_->sessionLimits().maxChannelsPerSession
                                                 : PRAVIK_DEFAULT_MAX_CHANNELS_PER_SESSION;
  if (channelsHeld() >= maxChannels) {
    // One connection may not hold every channel of the receiver.
    sendSetupCallResp(id, PellorPdu::kCallRefused);
    CM_TRACE(medialog::kTraceError,
             "user %s callin [%d:%d] refused, the connection holds %d channel(s) already",
             userName_.c_str(), static_cast<int>(id.uid), static_cast<int>(id.callSeq),
             static_cast<int>(channelsHeld()));
    return;
  }
  // Counts legs with and without a channel. The 32nd call finds 31 held and is taken; the 33rd
  // finds 32 and is refused.
  if (calls_.size() >= kMaxCallsPerSession) {
    sendSetupCallResp(id, PellorPdu::kCallRefused);
    CM_TRACE(medialog::kTraceError, "user %s callin [%d:%d] refused, %d calls held",
             userName_.c_str(), static_cast<int>(id.uid), static_cast<int>(id.callSeq),
             static_cast<int>(calls_.size()));
    return;
  }
  const uint32_t peer = connection_->remoteAddress().get_ip_address();
  CM_TRACE(medialog::kTraceDebugInfo, "user %s callin, calluser=%x peerIpAddr:0x%x media.type:%d",
           userName_.c_str(), addressOf(callUser_), peer, static_cast<int>(setup->offer.type));
  auto leg = std::make_shared<Leg>(me, id);
  // The media comes from where the control connection comes from, whatever
  // the sender wrote.
  setup->offer.audioDesp.ipinfo.addr = peer;
  setup->offer.videoDesp.ipinfo.addr = peer;
  // Cleared first, so that no tail of a longer text from the sender stays behind the address
  // written next.
  std::memset(setup->host.ipAddr, 0, sizeof(setup->host.ipAddr));
  platform::formatIpv4(peer, setup->host.ipAddr, sizeof(setup->host.ipAddr));
  // Stored before the call manager runs: if its answer fails and closes the
  // session, the close ends this call too.
  calls_[id] = leg;
  // Both pointers lead into `setup`, which is freed when this handler returns, so the call manager
  // has to copy whatever it keeps.
  if (callUser_ != nullptr) callUser_->onNewCall(leg, &setup->offer, &setup->host);
}

// Connect and modify requests share one body layout; `modify` selects the callback and the trace
// text. An unknown CallID is only traced, and the sender is not told.
void PellorSession::handleConnectCall(const uint8_t* body, size_t bodyLen, bool modify) {
  CM_TRACE(medialog::kTraceDebugInfo,
           modify ? "user %s handleModifyCall.\n" : "user %s handleConnectCall.",
           userName_.c_str());
  std::unique_ptr<PellorCallMediaBody> b(new PellorCallMediaBody());
  if (PellorPdu::decodeCallMediaBody(body, bodyLen, b.get()) != 0) return;
  if (std::shared_ptr<Leg> leg = findCall(b->callId)) {
    if (callUser_ != nullptr) {
      if (modify)
        callUser_->onCallUpdate(leg, &b->desc);
      else
        callUser_->onConnectCall(leg, &b->desc);
    }
  } else {
    warnNoCall(b->callId);
  }
  CM_TRACE(medialog::kTraceDebug,
           modify ? "user %s handleModifyCall: %d\n" : "user %s handleConnectCall: %d\n",
           userName_.c_str(), 0);
}

// A body that cannot be decoded leaves both the calls and the watchdog untouched; an unknown
// CallID is traced.
void PellorSession::handleHangupCall(const uint8_t* body, size_t bodyLen) {
  CM_TRACE(medialog::kTraceDebugInfo, "user %s handleHangupCall.\n", userName_.c_str());
  CallID id;
  if (PellorPdu::decodeCallId(body, bodyLen, &id) != 0) return;
  if (std::shared_ptr<Leg> leg = findCall(id)) {
    calls_.erase(id);
    if (callUser_ != nullptr) callUser_->onCallEnd(leg, 0);
  } else {
    warnNoCall(id);
  }
  cancelHeartbeat();
  CM_TRACE(medialog::kTraceDebug, "user %s handleHangupCall: %d\n", userName_.c_str(), 0);
}

void PellorSession::handleIFrameRqst(const uint8_t* body, size_t bodyLen) {
  CM_TRACE(medialog::kTraceDebugInfo, "user %s handleIFrameRqst.\n", userName_.c_str());
  CallID id;
  if (PellorPdu::decodeCallId(body, bodyLen, &id) != 0) return;
  if (findCall(id) == nullptr) {
    warnNoCall(id);
    return;
  }
  CM_TRACE(medialog::kTraceDebug, "user %s handleIFrameRqst not process in this case",
           userName_.c_str());
}

// Each heartbeat replaces the timer instead of extending it: heartbeats at 0 s and 5 s move the
// deadline from 6 s to 11 s. The id is not looked up here, so a heartbeat for an unknown call
// still arms the timer, and the miss shows up as a warning when it fires.
void PellorSession::handleHeartbeat(const char* pdu, unsigned length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pdu);
  PellorPduHeader header;
  CallID id;
  if (PellorPdu::decodeHeader(bytes, length, &header) != 0) return;
  if (PellorPdu::decodeCallId(bytes + PellorPdu::kHeaderSize, length - PellorPdu::kHeaderSize,
                              &id) != 0)
    return;
  cancelHeartbeat();
  if (timers_ == nullptr) return;
  heartbeat_.reset(new HeartbeatTimer(this, id));
  heartbeatTimerId_ = timers_->scheduleTimer(heartbeat_.get(), nullptr,
                                             ACE_Time_Value(kHeartbeatTimeoutSeconds), false);
  // Any negative id becomes -1, because cancelHeartbeat() and heartbeatPending() compare with
  // exactly -1; a -2 would pass for a running timer.
  if (heartbeatTimerId_ < 0) heartbeatTimerId_ = -1;
}

// Runs inside the timer's own handle_timeout, so heartbeat_ is not freed here; the next
// cancelHeartbeat() does that. `me` keeps the session alive while onCallEnd runs.
void PellorSession::onHeartbeatTimeout(const CallID& id) {
  heartbeatTimerId_ = -1;  // fired: the id may be given to another timer now
  std::shared_ptr<PellorSession> me = self();
  CM_TRACE(medialog::kTraceDebugInfo, "heartbeat timeout....");
  std::shared_ptr<Leg> leg = findCall(id);
  if (leg == nullptr) {
    warnNoCall(id);
    return;
  }
  calls_.erase(id);
  if (callUser_ != nullptr) callUser_->onCallEnd(leg, 0);
}

}  // namespace cm
