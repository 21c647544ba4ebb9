/*
 * Turns each decision about a call into one PDU built by PellorPdu and hands it to the session
 * that carries the call. The four operations share one path: build the bytes, pass them to
 * sendPdu, trace the result and return it unchanged, so callers must check it to learn of a failed
 * send. Only accept() and hangup() change the leg's own state, and they do so whatever the send
 * returns.
 */
#include "pellor/pellor_call_leg.h"

#include <cstdint>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "pellor/pellor_session.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Keeps the low 32 bits to suit %x: 0x7f0012345678 is traced as 12345678. Good for matching trace
// lines, not a unique key.
unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

template <class S>
int sendPdu(S* session, const std::vector<uint8_t>& pdu) {
  if (session == nullptr) {
    CM_TRACE(medialog::kTraceError, "session send, no connection!");
    return -2;
  }
  return session->send(reinterpret_cast<const char*>(pdu.data()),
                       static_cast<unsigned>(pdu.size()));
}

}  // namespace

template <class S>
PellorCallLeg<S>::PellorCallLeg(std::shared_ptr<S> session, const CallID& id)
    : callId_(id), session_(std::move(session)) {
  CM_TRACE(medialog::kTraceDebug, "Callleg %x created for callID:[%d:%d]", addressOf(this),
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq));
}

template <class S>
PellorCallLeg<S>::~PellorCallLeg() {
  CM_TRACE(medialog::kTraceDebug, "Callleg %x destroyed for callID:[%d:%d]", addressOf(this),
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq));
}

template <class S>
int PellorCallLeg<S>::accept(const MediaDesp& answer) {
  // Set before the send and not undone when it fails, so holdsChannel() stays true until hangup().
  holdsChannel_ = true;
  const int rc = sendPdu(session_.get(), PellorPdu::buildSetupCallResp(callId_, 0, 0, &answer));
  CM_TRACE(medialog::kTraceDebugInfo, "Accept call [%d:%d], result=%d",
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq), rc);
  return rc;
}

template <class S>
int PellorCallLeg<S>::reject(int code) {
  const int rc = sendPdu(session_.get(), PellorPdu::buildSetupCallResp(
                                             callId_, PellorPdu::kCallRefused, code, nullptr));
  CM_TRACE(medialog::kTraceDebugInfo, "Reject call [%d:%d], result=%d",
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq), rc);
  return rc;
}

template <class S>
int PellorCallLeg<S>::hangup() {
  holdsChannel_ = false;
  // Whoever asked holds a reference to this leg, so it outlives the removal.
  const int rc = sendPdu(session_.get(), PellorPdu::buildCallIdPdu(HangupCallRqst, callId_));
  // Runs even when the send returned -1, so a full queue does not keep the leg among the session's
  // calls.
  if (session_ != nullptr) session_->removeCall(this);
  CM_TRACE(medialog::kTraceDebugInfo, "Hangup call [%d:%d], result=%d",
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq), rc);
  return rc;
}

template <class S>
int PellorCallLeg<S>::requestIFrame() {
  CM_TRACE(medialog::kTraceDebugInfo, "Request IFrame for call [%d:%d]",
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq));
  const int rc = sendPdu(session_.get(), PellorPdu::buildCallIdPdu(IFrameRqst, callId_));
  CM_TRACE(medialog::kTraceDebugInfo, "Request IFrame for call [%d:%d], result=%d",
           static_cast<int>(callId_.uid), static_cast<int>(callId_.callSeq), rc);
  return rc;
}

// Pairs with the header's extern template; the member bodies are visible only here, so another
// session type needs its own line.
template class PellorCallLeg<PellorSession>;

}  // namespace cm
