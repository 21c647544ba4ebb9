/*
 * Creates, stores and tears down the media session of each channel for both control protocols. A
 * set-up request gets its answer or ports from the negotiator, then installSession builds the
 * session, enters it in the index, sets it up and stores it with its listener. Later requests find
 * the session by channel id. A session is built on a raw pointer to its listener, so it must be
 * destroyed first. Figures and sender records go through the ChannelIndex, which has its own lock,
 * while the session and listener maps belong to one thread.
 */
#include "call/media_agent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "call/channel_listener.h"
#include "call/channel_setup_from_offer.h"
#include "call/media_negotiator.h"
#include "media/channel_stats.h"
#include "trace/trace.h"

namespace cm {

namespace {

constexpr int kSetupFailed = -14;
constexpr int kTooManySessions = -15;

// Modify requests use a video size of (-1, -1) or (0, 0) as control codes.
constexpr int kControlSizeMinusOne = 0;
constexpr int kControlSizeZero = 1;

// The sender's fields of a host record, each read only within its field.
void copyHost(const UeHostInfo* host, ChannelInfo* info) {
  // Without a host record the device type stays 0 and both strings stay empty.
  if (host == nullptr) return;
  info->deviceType = host->deviceType;
  // The length is bounded by the field and by kMaxNameBytes, so a name that fills its field with
  // no NUL is still read correctly.
  info->senderName.assign(
      host->hostName,
      strnlen(host->hostName, std::min(sizeof(host->hostName), ChannelInfo::kMaxNameBytes)));
  info->senderAddress.assign(host->ipAddr, strnlen(host->ipAddr, sizeof(host->ipAddr)));
}

std::shared_ptr<const ChannelInfo> pellorInfo(const MediaDesp& offer, const UeHostInfo* host) {
  auto info = std::make_shared<ChannelInfo>();
  info->protocol = ControlProtocol::kPellor;
  copyHost(host, info.get());
  // Negative figures are stored as 0, meaning not offered: a width of -1 becomes 0.
  info->width = std::max(offer.videoDesp.width, 0);
  info->height = std::max(offer.videoDesp.height, 0);
  info->frameRate = std::max(offer.videoDesp.frameRate, 0);
  // Both media of a Pellor call come over UDP.
  info->videoTransport = MediaTransport::kUdp;
  info->audioTransport = MediaTransport::kUdp;
  return info;
}

std::shared_ptr<const ChannelInfo> pravik2Info(const Pravik2StreamParams& offer,
                                               const UeHostInfo* host) {
  auto info = std::make_shared<ChannelInfo>();
  info->protocol = ControlProtocol::kPravik2;
  copyHost(host, info.get());
  // Only the transports are taken from this offer, so width, height and frame rate keep their 0.
  info->videoTransport = offer.videoTransport != 0 ? MediaTransport::kTcp : MediaTransport::kUdp;
  info->audioTransport = offer.audioTransport != 0 ? MediaTransport::kTcp : MediaTransport::kUdp;
  return info;
}

}  // namespace

// Without a given index the agent uses its own, so the methods below use index_ without a null
// check.
MediaAgent::MediaAgent(ChannelIndex* index) : index_(index != nullptr ? index : &ownIndex_) {
  setSessionFactory(nullptr);
  CM_TRACE(medialog::kTraceDebugInfo, "MPAgent::MPAgent");
}

MediaAgent::~MediaAgent() {
  // Sessions go before their listeners, as in destroyChannel.
  sessions_.clear();
  listeners_.clear();
}

void MediaAgent::setSessionFactory(SessionFactory factory) {
  if (factory) {
    factory_ = std::move(factory);
    return;
  }
  // env_.media is read when a session is made, not here, so an environment set after this call
  // still reaches later sessions. The lambda holds `this`, so it must not outlive the agent.
  factory_ = [this](int channelId, MediaSessionListener* listener) {
    return makeDefaultMediaSession(channelId, listener, env_.media);
  };
}

// Each ChannelListener keeps its own copy of this, so a later change to env_ does not reach
// listeners already built.
ChannelListenerEnv MediaAgent::listenerEnv() const {
  ChannelListenerEnv env;
  env.ticks = env_.media.ticks;
  env.ioThread = env_.media.ioThread;
  env.manager = env_.callManager;
  return env;
}

// The map keeps ownership: the pointer is good only until the channel is destroyed, or null when
// the id has no stored session.
BaseMediaSession* MediaAgent::session(unsigned channelId) const {
  auto it = sessions_.find(channelId);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Asks the index rather than sessions_, so it also finds a channel during its set-up and its
// closeSession, when sessions_ does not hold it.
std::shared_ptr<const ChannelStats> MediaAgent::channelStats(unsigned channelId) const {
  return index_->stats(channelId);
}

std::shared_ptr<const ChannelInfo> MediaAgent::channelInfo(unsigned channelId) const {
  return index_->info(channelId);
}

// Looked up anew for each set-up, so a holder without a negotiator makes that set-up fail rather
// than crash.
MediaNegotiator* MediaAgent::negotiator() const {
  return env_.negotiatorHolder != nullptr ? env_.negotiatorHolder->negotiator() : nullptr;
}

MediaSessionListener* MediaAgent::listener(unsigned channelId) const {
  auto it = listeners_.find(channelId);
  return it == listeners_.end() ? nullptr : it->second.get();
}

std::unique_ptr<BaseMediaSession> MediaAgent::createSession(unsigned channel,
                                                            MediaSessionListener* listener,
                                                            const UeHostInfo* host) {
  std::unique_ptr<BaseMediaSession> s = factory_(static_cast<int>(channel), listener);
  if (s && host != nullptr) {
    // Zero-filled and one byte longer than the fields, so a field with no NUL of its own still
    // ends in one after the copy.
    char name[kHostNameSize + 1] = {};
    char ip[kHostIpSize + 1] = {};
    std::memcpy(name, host->hostName, kHostNameSize);
    std::memcpy(ip, host->ipAddr, kHostIpSize);
    s->setHostFields(host->deviceType, name, ip);
  }
  return s;
}

// Returns 0 once the channel is stored, -15 when the session limit is reached and -14 for other
// failures. The answer may already be filled when a later step fails, so the caller must go by the
// result.
int MediaAgent::setupChannel(std::shared_ptr<Call> call, const MediaDesp* offer, MediaDesp* answer,
                             const UeHostInfo* host) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call || answer == nullptr) return kSetupFailed;
  unsigned channel = call->channelId();
  CM_TRACE(medialog::kTraceDebugInfo, "setup channel: %d", channel);
  if (offer == nullptr) {
    CM_TRACE(medialog::kTraceError, "setup channel without offer channelID:%d", channel);
    return kSetupFailed;
  }
  dumpMediaDesp(*offer);
  // Only audio-and-video offers are answered; the media session needs both
  // ports of such an answer.
  if (offer->type != AVN_MEDIA_TYPE_AUDIOVIDEO) {
    CM_TRACE(medialog::kTraceError, "setup channel unsupported media type:%d channelID:%d",
             offer->type, channel);
    return kSetupFailed;
  }
  MediaNegotiator* sdp = negotiator();
  if (sdp == nullptr || sdp->getOffer(offer->type, answer, offer) != 0) {
    CM_TRACE(medialog::kTraceError, "getOffer failed channel channelID:%d", channel);
    return kSetupFailed;
  }
  dumpMediaDesp(*answer);
  // Checked before a session is created, so a call refused here enters nothing in the index or the
  // maps.
  if (sessions_.size() >= kMaxSessions) {
    CM_TRACE(medialog::kTraceError, "m_sesssions size:%d channel:%d",
             static_cast<int>(sessions_.size()), channel);
    return kTooManySessions;
  }
  // The listener shares ownership of the call, which therefore lives at least as long as its
  // channel. The lambda may capture by reference because installSession runs it before returning
  // and does not keep it.
  return installSession(channel, std::make_unique<ChannelListener>(call, listenerEnv()), host,
                        pellorInfo(*offer, host), [&](BaseMediaSession& s) {
                          return s.setup(channelSetupFromPellor(*answer, *offer));
                        });
}

int MediaAgent::setupPravik2Channel(std::shared_ptr<Pravik2Call> call,
                                    const Pravik2StreamParams* offer, Pravik2StreamParams* answer,
                                    const UeHostInfo* host) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call || offer == nullptr || answer == nullptr) return kSetupFailed;
  MediaNegotiator* sdp = negotiator();
  if (sdp == nullptr) {
    CM_TRACE(medialog::kTraceError, "setup Pravik2 channel without port manager");
    return kSetupFailed;
  }
  uint16_t videoPort = 0;
  uint16_t audioPort = 0;
  // If the video port fails, no audio port is asked for and audioPort stays 0. Both values are
  // written to the answer even on failure.
  int portsOk = sdp->nextPort(&videoPort) == 0 && sdp->nextPort(&audioPort) == 0;
  answer->videoPort = videoPort;
  answer->audioPort = audioPort;
  unsigned channel = static_cast<unsigned>(call->getChannelId());
  CM_TRACE(medialog::kTraceDebugInfo, "setup Pravik2 channel: %u", channel);
  if (!portsOk) {
    CM_TRACE(medialog::kTraceError, "setup Pravik2 channel got no ports channel:%u", channel);
    return kSetupFailed;
  }
  if (sessions_.size() >= kMaxSessions) {
    CM_TRACE(medialog::kTraceError, "m_sesssions size:%d channel:%u",
             static_cast<int>(sessions_.size()), channel);
    return kTooManySessions;
  }
  return installSession(channel, std::make_unique<ChannelListener>(call, listenerEnv()), host,
                        pravik2Info(*offer, host), [&](BaseMediaSession& s) {
                          return s.setup(channelSetupFromPravik2(*answer, *offer));
                        });
}

// Second half of set-up for both protocols, which differ only in the listener, the info and the
// `setup` function they pass. Takes over the listener; on failure session, index entries and
// listener are all gone again.
int MediaAgent::installSession(unsigned channel, std::unique_ptr<MediaSessionListener> listener,
                               const UeHostInfo* host, std::shared_ptr<const ChannelInfo> info,
                               const std::function<int(BaseMediaSession&)>& setup) {
  std::unique_ptr<BaseMediaSession> session = createSession(channel, listener.get(), host);
  if (session) {
    // Indexed before the set-up, whose onStart may make the application ask.
    index_->set(channel, session->stats(), std::move(info));
    listener->attachStats(session->stats());
  }
  // The session is not in sessions_ yet, so a request for this channel made from inside its own
  // set-up finds nothing. Whatever non-zero value `setup` gives, the caller sees -14.
  if (!session || setup(*session) != 0) {
    CM_TRACE(medialog::kTraceError, "mediaSession dispatchSetup failed channelID:%d", channel);
    session.reset();  // before its listener
    index_->set(channel, nullptr, nullptr);
    return kSetupFailed;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "setup dispatchSetup channel: %d", channel);
  // Both maps are filled only after success. Should the id already have an entry, its old session
  // is replaced before its old listener, which keeps the order of destruction.
  sessions_[channel] = std::move(session);
  listeners_[channel] = std::move(listener);
  return 0;
}

// The description is only traced. Unlike modifyChannel, an unknown channel is an error here and
// gives -1.
int MediaAgent::openChannel(std::shared_ptr<Call> call, const MediaDesp* desc) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return -1;
  unsigned channel = call->channelId();
  CM_TRACE(medialog::kTraceDebugInfo, "open channel: %d", channel);
  if (desc != nullptr) dumpMediaDesp(*desc);
  BaseMediaSession* s = session(channel);
  if (s == nullptr) {
    CM_TRACE(medialog::kTraceError, "open channel failed can not find media session %d", channel);
    return -1;
  }
  s->open();
  return 0;
}

int MediaAgent::modifyChannel(std::shared_ptr<Call> call, const MediaDesp* desc) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return 0;
  unsigned channel = call->channelId();
  CM_TRACE(medialog::kTraceDebugInfo, "modify channel: %d", channel);
  BaseMediaSession* s = session(channel);
  if (s == nullptr) {
    CM_TRACE(medialog::kTraceWarning, "destroyChannel failed can not find media session %d",
             channel);
    return 0;
  }
  // A missing description changes nothing, not even the jitter buffer.
  if (desc == nullptr) return 0;
  const VideoDesp& v = desc->videoDesp;
  // Both sides must match: (-1, -1) sends code 0 and (0, 0) sends code 1, while (1280, 720) or (0,
  // -1) sends none.
  if (v.width == -1 && v.height == -1) {
    s->control(kControlSizeMinusOne, 0);
  } else if (v.width == 0 && v.height == 0) {
    s->control(kControlSizeZero, 0);
  }
  // Applied for each description, control codes included, so a request with streamDir 0 also turns
  // the buffer off.
  s->enableJitterBuffer(v.streamDir != 0);
  return 0;
}

int MediaAgent::updatePravik2Channel(std::shared_ptr<Pravik2Call> call, int ctrl, int value) {
  CM_DCHECK_RUN_ON(&thread_);
  if (!call) return 0;
  unsigned channel = static_cast<unsigned>(call->getChannelId());
  BaseMediaSession* s = session(channel);
  if (s == nullptr) {
    CM_TRACE(medialog::kTraceWarning, "destroyChannel failed can not find media session %d",
             channel);
    return 0;
  }
  // The sender's code is passed on unchanged, into the same control() that modifyChannel gives its
  // 0 and 1.
  s->control(ctrl, value);
  return 0;
}

// Returns 0 for an unknown channel too, so a repeated request is harmless. The order is fixed:
// close the session, free it, drop the index entries, then free the listener.
int MediaAgent::destroyChannel(unsigned channelId) {
  CM_DCHECK_RUN_ON(&thread_);
  CM_TRACE(medialog::kTraceDebugInfo, "destroy channel: %d", channelId);
  auto it = sessions_.find(channelId);
  if (it == sessions_.end()) {
    CM_TRACE(medialog::kTraceWarning, "destroyChannel failed can not find media session %d",
             channelId);
    return 0;
  }
  // Out of the map before anything runs, so a re-entrant request for this
  // channel finds nothing.
  std::unique_ptr<BaseMediaSession> s = std::move(it->second);
  sessions_.erase(it);
  s->closeSession();  // onStop: the figures may still be read during it
  s.reset();
  index_->set(channelId, nullptr, nullptr);
  auto l = listeners_.find(channelId);
  if (l != listeners_.end()) {
    // Moved out first, so the map entry is gone before the listener's destructor releases what may
    // be the last reference to the call.
    std::unique_ptr<MediaSessionListener> gone = std::move(l->second);
    listeners_.erase(l);
  }
  return 0;
}

void MediaAgent::checkSessions() {
  CM_DCHECK_RUN_ON(&thread_);
  // Ids are collected first because a report may erase from sessions_, which would break the loop
  // over it. If 3 and 7 are dead and the report for 3 also ends 7, the lookup for 7 gives null and
  // it is skipped.
  std::vector<unsigned> dead;
  for (const auto& s : sessions_) {
    if (!s.second->isAlive()) dead.push_back(s.first);
  }
  // Each report may destroy its channel (and others' reports may already
  // have): look the listener up again every time.
  for (unsigned ch : dead) {
    MediaSessionListener* l = listener(ch);
    if (l != nullptr) l->onMediaSessionStatusNOK();
  }
}

// The type decides which fields are read: none for an invalid description, fileDesp for a URL,
// otherwise audio and video, each skipped when its codecType is 0.
void MediaAgent::dumpMediaDesp(const MediaDesp& d) {
  if (d.type == kMediaDespInvalid) {
    CM_TRACE(medialog::kTraceError, "incalid MediaDesp");
    return;
  }
  if (d.type == kMediaDespUrl) {
    // The path is printed with an explicit length, since it may fill its field without a NUL.
    CM_TRACE(medialog::kTraceDebugInfo, "type:%s,path:%.*s,ctrlInfo:0X%x,pos:%d", "URL_PLAY",
             static_cast<int>(strnlen(d.fileDesp.path, sizeof(d.fileDesp.path))), d.fileDesp.path,
             d.fileDesp.ctrlInfo, d.fileDesp.pos);
    return;
  }
  CM_TRACE(medialog::kTraceDebugInfo, "media type:%d", d.type);
  const AudioDesp& a = d.audioDesp;
  if (a.codecType != 0) {
    CM_TRACE(medialog::kTraceDebugInfo,
             "audioDesp:codecType:%d,streamDir:%d,payloadType:%d,bitRate:%d,sampleRate:%d,"
             "channels:%d,bitdepth:%d ipinfo:(0x%x:%d)",
             a.codecType, a.streamDir, a.payloadType, a.bitRate, a.sampleRate, a.channels,
             a.bitdepth, a.ipinfo.addr, a.ipinfo.port);
  }
  const VideoDesp& v = d.videoDesp;
  if (v.codecType != 0) {
    CM_TRACE(medialog::kTraceDebugInfo,
             "videoDesp:codecType:%d,streamDir:%d,payloadType:%d,width:%d,height:%d,"
             "frameRate:%d,bitRate:%d ipinfo:(0x%x:%d)",
             v.codecType, v.streamDir, v.payloadType, v.width, v.height, v.frameRate, v.bitRate,
             v.ipinfo.addr, v.ipinfo.port);
  }
}

}  // namespace cm
