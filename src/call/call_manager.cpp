/*
 * Joins call signalling to media channels. A new call gets a channel id, the agent sets up its
 * channel, the sender gets its answer, and the call stays in a map under that id until it ends.
 * Pellor and Pravik2 calls have a map each but draw ids from one counter and take the same path.
 * The end handlers destroy the channel and drop the map entry, whether the sender ended the call,
 * set-up failed or hangupCall was used. The maps have no lock: the handlers must run on the thread
 * that thread_ checks.
 */
#include "call/call_manager.h"

#include <cstring>
#include <vector>

#include "call/media_agent.h"
#include "call/media_desp.h"
#include "core/fatal_assert.h"
#include "trace/trace.h"

namespace cm {

namespace {

// The sender gets this code whatever the agent returned. The agent's own result goes only to the
// trace: if set-up returns -3, the reject carries -14 and the end line gives reason -3.
constexpr int kSetupRejectCode = -14;
constexpr long kReasonReceiverHangup = 2;

// The six sender fields of a trace line, read only within their fields.
struct HostText {
  explicit HostText(const UeHostInfo* h) : host(h) {}
  int nameLen() const { return len(host ? host->hostName : "", kHostNameSize); }
  int ipLen() const { return len(host ? host->ipAddr : "", kHostIpSize); }
  int macLen() const { return len(host ? host->macAddr : "", kHostMacSize); }
  int osLen() const { return len(host ? host->osVersion : "", kHostVersionSize); }
  int softLen() const { return len(host ? host->softVersion : "", kHostVersionSize); }
  const char* name() const { return host ? host->hostName : ""; }
  const char* ip() const { return host ? host->ipAddr : ""; }
  const char* mac() const { return host ? host->macAddr : ""; }
  const char* os() const { return host ? host->osVersion : ""; }
  const char* soft() const { return host ? host->softVersion : ""; }
  int deviceType() const { return host ? host->deviceType : 0; }
  // The result is the precision of a %.*s, so printing stops at the end of the field even when the
  // sender filled it without a NUL. A null host gives empty text and length 0.
  static int len(const char* s, size_t size) { return static_cast<int>(strnlen(s, size)); }
  const UeHostInfo* host;
};

}  // namespace

CallManager::CallManager(MediaAgent* agent, ChannelIdCounter* counter)
    : agent_(agent), counter_(counter) {
  CM_FATAL_ASSERT(agent != nullptr && counter != nullptr,
                  "a call manager needs its agent and counter");
  CM_TRACE(medialog::kTraceDebugInfo, "CallManager::CallManager");
}

void CallManager::onNewCall(std::shared_ptr<Call> call, const MediaDesp* offer,
                            const UeHostInfo* host) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  uint32_t id = counter_->allocate();
  CallID cid = call->callId();
  HostText h(host);
  CM_TRACE(medialog::kTraceDebugInfo,
           "New call in [%d:%d], channel id=%d ueHostInfo:%.*s IpAddr:%.*s macAddr:%.*s "
           "deviceType:%d osVersion:%.*s softVersion:%.*s.",
           cid.uid, cid.callSeq, id, h.nameLen(), h.name(), h.ipLen(), h.ip(), h.macLen(), h.mac(),
           h.deviceType(), h.osLen(), h.os(), h.softLen(), h.soft());
  // Set before the set-up because onCallEnd reads the id back from the call to know which channel
  // to destroy, also when the set-up fails.
  call->setChannelId(id);

  MediaDesp answer;
  // Fields that the agent leaves alone thus go out as zero.
  std::memset(&answer, 0, sizeof(answer));
  int result = agent_->setupChannel(call, offer, &answer, host);
  if (result == 0) {
    // Stored before the answer goes out: should sending it close the
    // session, the end notification then finds the call and its channel.
    if (pellorCalls_.count(id) != 0) {
      CM_TRACE(medialog::kTraceWarning, "duplicated channel ID in new call!");
    }
    // The call takes ownership of this copy, so the caller's record need not outlive this method.
    // Without a host the call still gets a record, filled with zeros.
    auto* copy = new UeHostInfo;
    if (host != nullptr) {
      std::memcpy(copy, host, sizeof(*copy));
    } else {
      std::memset(copy, 0, sizeof(*copy));
    }
    call->setHostInfo(copy);
    // If the id was already present, the new call replaces the earlier entry.
    pellorCalls_[id] = call;
  }
  handleSetupResult(result, answer, call);
  if (result != 0) {
    CM_TRACE(medialog::kTraceError, "setupChannel failed channel ID:%d", id);
  }
}

// Answers the sender. On failure it also runs the normal end handling, so whatever the agent had
// set up under the id is destroyed; the map erase then finds nothing, because a failed call was
// never stored.
void CallManager::handleSetupResult(int result, const MediaDesp& answer,
                                    const std::shared_ptr<Call>& call) {
  if (result == 0) {
    call->accept(answer);
    return;
  }
  call->reject(kSetupRejectCode);
  long reason = result;
  onCallEnd(call, reason);
}

void CallManager::onConnectCall(std::shared_ptr<Call> call, const MediaDesp* desc) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  CallID cid = call->callId();
  CM_TRACE(medialog::kTraceDebugInfo, "Connect call [%d:%d].", cid.uid, cid.callSeq);
  agent_->openChannel(call, desc);
}

void CallManager::onCallUpdate(std::shared_ptr<Call> call, const MediaDesp* desc) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  CallID cid = call->callId();
  CM_TRACE(medialog::kTraceDebugInfo, "Call [%d:%d] update.", cid.uid, cid.callSeq);
  agent_->modifyChannel(call, desc);
}

// The call is taken by value, so it stays alive here even when the map held the last other
// reference. Erasing an id that is no longer in the map does nothing.
void CallManager::onCallEnd(std::shared_ptr<Call> call, const long& reason) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  CallID cid = call->callId();
  CM_TRACE(medialog::kTraceDebugInfo, "Call [%d:%d] end for reason: %ld.", cid.uid, cid.callSeq,
           reason);
  unsigned channel = call->channelId();
  agent_->destroyChannel(channel);
  pellorCalls_.erase(channel);
}

void CallManager::onNewPravik2Call(std::shared_ptr<Pravik2Call> call,
                                   const Pravik2StreamParams& setup, const UeHostInfo* host) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  uint32_t id = counter_->allocate();
  HostText h(host);
  CM_TRACE(medialog::kTraceDebugInfo,
           "New call in, channel id=%d ueHostInfo:%.*s IpAddr:%.*s macAddr:%.*s deviceType:%d "
           "osVersion:%.*s softVersion:%.*s.",
           id, h.nameLen(), h.name(), h.ipLen(), h.ip(), h.macLen(), h.mac(), h.deviceType(),
           h.osLen(), h.os(), h.softLen(), h.soft());
  call->setChannelId(static_cast<int>(id));

  // Only the ports, transports and player mode are passed on to the agent; anything else in the
  // sender's set-up stays behind.
  Pravik2StreamParams offer;
  offer.videoPort = setup.videoPort;
  offer.videoTransport = setup.videoTransport;
  offer.audioPort = setup.audioPort;
  offer.audioTransport = setup.audioTransport;
  offer.playerMode = setup.playerMode;
  // Starts out with the transports and player mode the sender asked for. The ports are not copied
  // from the offer.
  Pravik2StreamParams answer;
  answer.videoTransport = setup.videoTransport;
  answer.audioTransport = setup.audioTransport;
  answer.playerMode = setup.playerMode;

  int result = agent_->setupPravik2Channel(call, &offer, &answer, host);
  if (result == 0) {
    // Stored before the answer goes out: should sending it close the
    // session, the end notification then finds the call and its channel.
    pravik2Calls_[static_cast<int32_t>(id)] = call;
    call->sendSetupRspOk(answer);
    return;
  }
  call->sendSetupRspError(kSetupRejectCode);
  // Same clean-up as for a refused Pellor call, with the agent's result as the reason.
  onPravik2CallEnd(call, result);
}

void CallManager::onPravik2CallEnd(std::shared_ptr<Pravik2Call> call, long reason) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  CM_TRACE(medialog::kTraceDebugInfo, "Call [%d] end for reason: %ld.", call->sessionId(), reason);
  int channel = call->getChannelId();
  agent_->destroyChannel(static_cast<unsigned>(channel));
  // Both maps are cleared of the id. As the ids come from one counter, this first erase normally
  // finds nothing for a Pravik2 call.
  pellorCalls_.erase(static_cast<uint32_t>(channel));
  pravik2Calls_.erase(channel);
}

void CallManager::onPravik2CallUpdate(std::shared_ptr<Pravik2Call> call, int ctrl, int value) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return;
  CM_TRACE(medialog::kTraceDebugInfo, "Call [%d] onPravik2CallUpdate: %d.", call->sessionId(),
           ctrl);
  agent_->updatePravik2Channel(call, ctrl, value);
}

// Ends a call from the receiver's side: tells the sender first, then runs the end handler directly
// with the receiver-hangup reason. The id alone decides the protocol, by the map it is found in.
void CallManager::hangupCall(unsigned channelId) {
  CM_DCHECK_RUN_ON(&thread_);
  auto p = pellorCalls_.find(channelId);
  if (p != pellorCalls_.end()) {
    CM_TRACE(medialog::kTraceDebug, "hangupCall, channelid=%d", channelId);
    // A copy, not a reference into the map: the end handler erases the entry, after which the
    // iterator is no longer valid.
    std::shared_ptr<Call> call = p->second;
    call->hangup();
    onCallEnd(call, kReasonReceiverHangup);
    return;
  }
  auto q = pravik2Calls_.find(static_cast<int32_t>(channelId));
  if (q != pravik2Calls_.end()) {
    CM_TRACE(medialog::kTraceDebug, "hangup pravik2 Call channelid=%d", channelId);
    std::shared_ptr<Pravik2Call> call = q->second;
    call->sendHangup();
    onPravik2CallEnd(call, kReasonReceiverHangup);
    return;
  }
  // Reached for an id in neither map, such as a call that has already ended; nothing is done
  // beyond this trace.
  CM_TRACE(medialog::kTraceWarning, "hangup not find Call channelid=%d", channelId);
}

void CallManager::endAllCalls() {
  CM_DCHECK_RUN_ON(&thread_);
  // The ids are collected first because hangupCall erases entries, which would invalidate the
  // iterator of a loop over the map itself. With Pellor call 3 and Pravik2 calls 4 and 5, the list
  // is 3, 4, 5. An id whose call has gone by its turn only causes the warning in hangupCall.
  std::vector<unsigned> channels;
  for (const auto& c : pellorCalls_) channels.push_back(c.first);
  for (const auto& c : pravik2Calls_) channels.push_back(static_cast<unsigned>(c.first));
  for (unsigned ch : channels) hangupCall(ch);
}

}  // namespace cm
