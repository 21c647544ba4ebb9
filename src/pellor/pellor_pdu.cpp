/*
 * Converts the Pellor structures to and from their wire bytes, as big-endian words mixed with text
 * and raw blocks copied unchanged. Each encoder or decoder checks pointer and size before it
 * touches the data, and larger bodies are put together from the smaller routines at a running
 * offset. The build functions allocate a zeroed PDU of the exact size, write its header and then
 * encode into the body, so they do not look at the encoders' return codes. The logout response is
 * the exception to the byte order and has its own recogniser.
 */
#include "pellor/pellor_pdu.h"

#include <cstring>

#include "platform/byte_io.h"
#include "platform/trace_hook.h"

namespace cm {

namespace {

using platform::ByteReader;
using platform::ByteWriter;

constexpr size_t kDespBlockSize = 28;  // seven words of an audio or video description
constexpr size_t kIpInfoSize = 16;     // four words
constexpr size_t kRawBlocksSize = sizeof(FileDesp) + kHdcpInfoSize;  // 1072
constexpr size_t kResultPadding = PellorPdu::kResultBlockSize - 12;  // 120 zero bytes

// Stops the build when the pieces encodeMediaDesp writes no longer fill the declared size: 56 + 32
// + 4 + 1072 = 1164 bytes.
static_assert(kDespBlockSize * 2 + kIpInfoSize * 2 + 4 + kRawBlocksSize ==
                  PellorPdu::kMediaDespSize,
              "23 words and the two raw blocks make a MediaDesp");
// Keeps the running offset in encodeSetupBody and decodeSetupBody ending exactly at the body size;
// a field added there must be added here too.
static_assert(PellorPdu::kCallIdSize + 2 * PellorSetupBody::kTextSize + PellorPdu::kMediaDespSize +
                      PellorPdu::kUeHostInfoSize ==
                  PellorPdu::kSetupBodySize,
              "setup body layout");

// Checks the common preconditions of a routine.
int check(const void* p, size_t size, size_t needed) {
  // The pointer is tested first, so null with size 0 reports kNullPointer. Callers treat any
  // non-zero value as failure, which requires kOk to stay 0.
  if (p == nullptr) return PellorPdu::kNullPointer;
  if (size < needed) return PellorPdu::kTooShort;
  return PellorPdu::kOk;
}

// The two overloads let signed and unsigned fields share one call. A negative value travels as its
// two's complement bits: -14 is written as FF FF FF F2, and readWord turns it back into -14.
void writeWord(ByteWriter& w, int32_t v) { w.writeBe32(static_cast<uint32_t>(v)); }
void writeWord(ByteWriter& w, uint32_t v) { w.writeBe32(v); }
void readWord(ByteReader& r, int32_t* v) {
  // Starts at zero so that *v gets a defined value even if the read stores nothing.
  uint32_t u = 0;
  r.readBe32(&u);
  *v = static_cast<int32_t>(u);
}
void readWord(ByteReader& r, uint32_t* v) { r.readBe32(v); }

// The reserved words are carried as they are instead of being zeroed, so a decoded block encodes
// back to the same 16 bytes.
int encodeIpInfo(const IpInfo& ip, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kIpInfoSize)) return rc;
  ByteWriter w(dst, size);
  writeWord(w, ip.reserved0);
  writeWord(w, ip.addr);
  writeWord(w, ip.port);
  writeWord(w, ip.reserved3);
  return PellorPdu::kOk;
}

int decodeIpInfo(const uint8_t* src, size_t size, IpInfo* ip) {
  if (int rc = check(src, size, kIpInfoSize)) return rc;
  ByteReader r(src, size);
  readWord(r, &ip->reserved0);
  readWord(r, &ip->addr);
  readWord(r, &ip->port);
  readWord(r, &ip->reserved3);
  return PellorPdu::kOk;
}

int encodeAudioDesp(const AudioDesp& a, uint8_t* dst, size_t size) {
  // Asks for both parts, 28 + 16 = 44 bytes, before the first write, so a buffer that is too short
  // is left untouched. It also keeps the size passed on to encodeIpInfo from wrapping.
  if (int rc = check(dst, size, kDespBlockSize + kIpInfoSize)) return rc;
  ByteWriter w(dst, size);
  // The order of this list is the wire order; decodeAudioDesp must list the same fields in the
  // same order.
  for (int32_t v :
       {a.codecType, a.streamDir, a.payloadType, a.bitRate, a.sampleRate, a.channels, a.bitdepth})
    writeWord(w, v);
  return encodeIpInfo(a.ipinfo, dst + kDespBlockSize, size - kDespBlockSize);
}

int decodeAudioDesp(const uint8_t* src, size_t size, AudioDesp* a) {
  if (int rc = check(src, size, kDespBlockSize + kIpInfoSize)) return rc;
  ByteReader r(src, size);
  for (int32_t* v : {&a->codecType, &a->streamDir, &a->payloadType, &a->bitRate, &a->sampleRate,
                     &a->channels, &a->bitdepth})
    readWord(r, v);
  return decodeIpInfo(src + kDespBlockSize, size - kDespBlockSize, &a->ipinfo);
}

int encodeVideoDesp(const VideoDesp& v, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kDespBlockSize + kIpInfoSize)) return rc;
  ByteWriter w(dst, size);
  // Seven words as for audio, but with a different meaning from the fourth on: bitRate is fourth
  // in an audio block and last here, so the two blocks cannot share a decoder.
  for (int32_t x :
       {v.codecType, v.streamDir, v.payloadType, v.width, v.height, v.frameRate, v.bitRate})
    writeWord(w, x);
  return encodeIpInfo(v.ipinfo, dst + kDespBlockSize, size - kDespBlockSize);
}

int decodeVideoDesp(const uint8_t* src, size_t size, VideoDesp* v) {
  if (int rc = check(src, size, kDespBlockSize + kIpInfoSize)) return rc;
  ByteReader r(src, size);
  for (int32_t* x : {&v->codecType, &v->streamDir, &v->payloadType, &v->width, &v->height,
                     &v->frameRate, &v->bitRate})
    readWord(r, x);
  return decodeIpInfo(src + kDespBlockSize, size - kDespBlockSize, &v->ipinfo);
}

// The text of a fixed field up to its first NUL (or the field's end).
std::string fieldText(const uint8_t* p, size_t n) {
  const void* nul = std::memchr(p, '\0', n);
  const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Writes `text` into an n-byte field, cut to n - 1 bytes, NUL-padded.
void writeField(ByteWriter& w, const std::string& text, size_t n) {
  // Keeps at least one NUL in the field, so n must be 1 or more. With n = 4, "abcdef" is stored as
  // "abc" and one NUL, and "ab" as "ab" and two.
  const size_t len = text.size() < n - 1 ? text.size() : n - 1;
  w.writeBytes(text.data(), len);
  w.writeZeros(n - len);
}

// The body starts zeroed, and whatever a builder does not write stays zero on the wire. bodyLen
// leaves out the 28 header bytes, which is why PellorFramer adds them back. The buffer always
// holds a whole header, so encodeHeader cannot fail here.
std::vector<uint8_t> withHeader(uint32_t msgType, size_t bodyLen, int32_t result) {
  std::vector<uint8_t> pdu(PellorPdu::kHeaderSize + bodyLen, 0);
  PellorPdu::encodeHeader(PellorPdu::makeHeader(msgType, static_cast<uint32_t>(bodyLen), result),
                          pdu.data(), pdu.size());
  return pdu;
}

}  // namespace

// Sets the five fields that vary or identify the protocol; the reserved ones keep what
// PellorPduHeader's own initialisation gives them.
PellorPduHeader PellorPdu::makeHeader(uint32_t msgType, uint32_t bodyLen, int32_t result) {
  PellorPduHeader h;
  h.version = kVersion;
  h.protocol = static_cast<uint32_t>(kProtocolWord);
  h.msgType = msgType;
  h.bodyLen = bodyLen;
  h.result = result;
  return h;
}

int PellorPdu::encodeHeader(const PellorPduHeader& h, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kHeaderSize)) return rc;
  // The write order is the layout: msgType lands at offset 4, protocol at 8, result at 20 and
  // bodyLen at 24, where PellorFramer reads it. Moving a field here would break the framer as well
  // as decodeHeader.
  ByteWriter w(dst, size);
  w.writeBe16(h.version);
  w.writeBe16(h.reserved0);
  w.writeBe32(h.msgType);
  w.writeBe32(h.protocol);
  w.writeBe32(h.reserved1);
  w.writeBe32(h.reserved2);
  w.writeBe32(static_cast<uint32_t>(h.result));
  w.writeBe32(h.bodyLen);
  return kOk;
}

// Only unpacks the fields: version, protocol and bodyLen are not compared with anything, so
// judging them is up to the caller. On an error return *h is unchanged.
int PellorPdu::decodeHeader(const uint8_t* src, size_t size, PellorPduHeader* h) {
  if (h == nullptr) return kNullPointer;
  if (int rc = check(src, size, kHeaderSize)) return rc;
  ByteReader r(src, size);
  r.readBe16(&h->version);
  r.readBe16(&h->reserved0);
  r.readBe32(&h->msgType);
  r.readBe32(&h->protocol);
  r.readBe32(&h->reserved1);
  r.readBe32(&h->reserved2);
  readWord(r, &h->result);
  r.readBe32(&h->bodyLen);
  return kOk;
}

int PellorPdu::encodeCallId(const CallID& id, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kCallIdSize)) return rc;
  ByteWriter w(dst, size);
  w.writeBe32(id.uid);
  w.writeBe32(id.callSeq);
  // The ids are unsigned but traced with %d, so a uid of 4294967295 shows up as -1.
  PLATFORM_TRACE(medialog::kTraceDebug, "encode call:[%d:%d]", static_cast<int>(id.uid),
                 static_cast<int>(id.callSeq));
  return kOk;
}

int PellorPdu::decodeCallId(const uint8_t* src, size_t size, CallID* id) {
  if (id == nullptr) return kNullPointer;
  if (int rc = check(src, size, kCallIdSize)) return rc;
  ByteReader r(src, size);
  r.readBe32(&id->uid);
  r.readBe32(&id->callSeq);
  PLATFORM_TRACE(medialog::kTraceDebug, "decode call:[%d:%d]", static_cast<int>(id->uid),
                 static_cast<int>(id->callSeq));
  return kOk;
}

int PellorPdu::encodeMediaDesp(const MediaDesp& d, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kMediaDespSize)) return rc;
  ByteWriter w(dst, size);
  writeWord(w, d.type);
  // The offset starts after the type word. Audio takes bytes 4 to 47, video 48 to 91, and the two
  // raw blocks run from 92 to 1163.
  size_t at = 4;
  if (int rc = encodeAudioDesp(d.audioDesp, dst + at, size - at)) return rc;
  at += kDespBlockSize + kIpInfoSize;
  if (int rc = encodeVideoDesp(d.videoDesp, dst + at, size - at)) return rc;
  at += kDespBlockSize + kIpInfoSize;
  // Copied byte for byte without order conversion, so multi-byte values inside FileDesp go out in
  // the host's memory order. Both ends must agree on the layout of that struct, and a change to it
  // changes the wire format.
  std::memcpy(dst + at, &d.fileDesp, sizeof(d.fileDesp));
  std::memcpy(dst + at + sizeof(d.fileDesp), d.hdcpinfo, kHdcpInfoSize);
  return kOk;
}

int PellorPdu::decodeMediaDesp(const uint8_t* src, size_t size, MediaDesp* d) {
  if (d == nullptr) return kNullPointer;
  // Covers the whole description, so the nested decoders below always have enough bytes and a
  // failed call leaves *d unchanged.
  if (int rc = check(src, size, kMediaDespSize)) return rc;
  ByteReader r(src, size);
  readWord(r, &d->type);
  size_t at = 4;
  if (int rc = decodeAudioDesp(src + at, size - at, &d->audioDesp)) return rc;
  at += kDespBlockSize + kIpInfoSize;
  if (int rc = decodeVideoDesp(src + at, size - at, &d->videoDesp)) return rc;
  at += kDespBlockSize + kIpInfoSize;
  std::memcpy(&d->fileDesp, src + at, sizeof(d->fileDesp));
  std::memcpy(d->hdcpinfo, src + at + sizeof(d->fileDesp), kHdcpInfoSize);
  return kOk;
}

int PellorPdu::encodeResultBlock(int32_t result, uint32_t uid, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kResultBlockSize)) return rc;
  ByteWriter w(dst, size);
  writeWord(w, result);
  writeWord(w, kProtocolWord);
  w.writeBe32(uid);
  // Written out explicitly because dst may hold old data; 12 bytes of words and 120 zeros fill the
  // 132-byte block.
  w.writeZeros(kResultPadding);
  return kOk;
}

int PellorPdu::decodeResultBlock(const uint8_t* src, size_t size, PellorResultBlock* block) {
  if (block == nullptr) return kNullPointer;
  if (int rc = check(src, size, kResultBlockSize)) return rc;
  ByteReader r(src, size);
  readWord(r, &block->result);
  // The protocol word is handed back without being compared with kProtocolWord, and the 120
  // padding bytes are not looked at.
  readWord(r, &block->protocol);
  r.readBe32(&block->uid);
  return kOk;
}

int PellorPdu::encodeUeHostInfo(const UeHostInfo& h, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kUeHostInfoSize)) return rc;
  ByteWriter w(dst, size);
  // The arrays go out at full width, including whatever follows a NUL inside them; deviceType is
  // the one field that needs byte order conversion.
  w.writeBytes(h.hostName, sizeof(h.hostName));
  w.writeBytes(h.ipAddr, sizeof(h.ipAddr));
  w.writeBytes(h.macAddr, sizeof(h.macAddr));
  writeWord(w, h.deviceType);
  w.writeBytes(h.osVersion, sizeof(h.osVersion));
  w.writeBytes(h.softVersion, sizeof(h.softVersion));
  return kOk;
}

int PellorPdu::decodeUeHostInfo(const uint8_t* src, size_t size, UeHostInfo* h) {
  if (h == nullptr) return kNullPointer;
  if (int rc = check(src, size, kUeHostInfoSize)) return rc;
  ByteReader r(src, size);
  // Takes the arrays exactly as received and adds no terminator, so text that fills its field has
  // no NUL after it.
  r.readBytes(h->hostName, sizeof(h->hostName));
  r.readBytes(h->ipAddr, sizeof(h->ipAddr));
  r.readBytes(h->macAddr, sizeof(h->macAddr));
  readWord(r, &h->deviceType);
  r.readBytes(h->osVersion, sizeof(h->osVersion));
  r.readBytes(h->softVersion, sizeof(h->softVersion));
  return kOk;
}

int PellorPdu::encodeLoginBody(const std::string& userName, const std::string& authText,
                               uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kLoginBodySize)) return rc;
  ByteWriter w(dst, size);
  writeField(w, userName, kLoginNameSize);
  writeField(w, authText, kLoginAuthSize);
  return kOk;
}

int PellorPdu::decodeLoginBody(const uint8_t* src, size_t size, PellorLoginBody* body) {
  if (body == nullptr) return kNullPointer;
  if (int rc = check(src, size, kLoginBodySize)) return rc;
  // Unlike the host info arrays, these become strings that end at the first NUL, so the padding
  // does not reach the caller. A name that writeField had to cut comes back in its cut form.
  body->userName = fieldText(src, kLoginNameSize);
  body->authText = fieldText(src + kLoginNameSize, kLoginAuthSize);
  return kOk;
}

int PellorPdu::encodeSetupBody(const PellorSetupBody& b, uint8_t* dst, size_t size) {
  if (int rc = check(dst, size, kSetupBodySize)) return rc;
  // Counts the bytes already written, and each step must advance it by exactly what it wrote: the
  // description starts after the 8-byte call id and both texts, and the host info 1164 bytes
  // later.
  size_t at = 0;
  if (int rc = encodeCallId(b.callId, dst, size)) return rc;
  at += kCallIdSize;
  std::memcpy(dst + at, b.text1, sizeof(b.text1));
  at += sizeof(b.text1);
  std::memcpy(dst + at, b.text2, sizeof(b.text2));
  at += sizeof(b.text2);
  if (int rc = encodeMediaDesp(b.offer, dst + at, size - at)) return rc;
  at += kMediaDespSize;
  return encodeUeHostInfo(b.host, dst + at, size - at);
}

int PellorPdu::decodeSetupBody(const uint8_t* src, size_t size, PellorSetupBody* b) {
  if (b == nullptr) return kNullPointer;
  // One check for the whole body; the raw copies of text1 and text2 below have no check of their
  // own and depend on it.
  if (int rc = check(src, size, kSetupBodySize)) return rc;
  size_t at = 0;
  if (int rc = decodeCallId(src, size, &b->callId)) return rc;
  at += kCallIdSize;
  std::memcpy(b->text1, src + at, sizeof(b->text1));
  at += sizeof(b->text1);
  std::memcpy(b->text2, src + at, sizeof(b->text2));
  at += sizeof(b->text2);
  if (int rc = decodeMediaDesp(src + at, size - at, &b->offer)) return rc;
  at += kMediaDespSize;
  return decodeUeHostInfo(src + at, size - at, &b->host);
}

int PellorPdu::decodeSetupCallResp(const uint8_t* src, size_t size, PellorSetupCallResp* resp) {
  if (resp == nullptr) return kNullPointer;
  // Requires the full body even for a refused call, since buildSetupCallResp sends the description
  // block, zeroed, in that case too.
  if (int rc = check(src, size, kSetupRespBodySize)) return rc;
  if (int rc = decodeCallId(src, size, &resp->callId)) return rc;
  // Bytes 8 to 11, between the call id and the description. This is the body's own result; the one
  // in the PDU header has to be read with decodeHeader.
  resp->result = static_cast<int32_t>(platform::loadBe32(src + kCallIdSize));
  return decodeMediaDesp(src + kCallIdSize + 4, size - kCallIdSize - 4, &resp->desc);
}

int PellorPdu::decodeCallMediaBody(const uint8_t* src, size_t size, PellorCallMediaBody* body) {
  if (body == nullptr) return kNullPointer;
  if (int rc = check(src, size, kCallMediaBodySize)) return rc;
  if (int rc = decodeCallId(src, size, &body->callId)) return rc;
  // There is no result word in this body, so the description starts at byte 8 and not at 12 as in
  // a setup response.
  return decodeMediaDesp(src + kCallIdSize, size - kCallIdSize, &body->desc);
}

std::vector<uint8_t> PellorPdu::buildLoginResp(int32_t result, uint32_t uid) {
  // The header result is 0 whatever the login outcome; the outcome travels in the result block, so
  // a peer has to read the body to learn of a failed login.
  std::vector<uint8_t> pdu = withHeader(LoginResp, kResultBlockSize, 0);
  encodeResultBlock(result, uid, pdu.data() + kHeaderSize, kResultBlockSize);
  return pdu;
}

std::vector<uint8_t> PellorPdu::buildLogoutResp() {
  // The one PDU whose header is written in little-endian order; its peers
  // expect exactly these bytes.
  std::vector<uint8_t> pdu(kLogoutRespSize, 0);
  // bodyLen announces a full result block although nothing is written into it, so the peer reads a
  // result, protocol and uid of 0.
  const PellorPduHeader h = makeHeader(LogoutResp, kResultBlockSize);
  ByteWriter w(pdu.data(), pdu.size());
  w.writeLe16(h.version);
  w.writeLe16(h.reserved0);
  w.writeLe32(h.msgType);
  w.writeLe32(h.protocol);
  w.writeLe32(h.reserved1);
  w.writeLe32(h.reserved2);
  w.writeLe32(static_cast<uint32_t>(h.result));
  w.writeLe32(h.bodyLen);
  return pdu;  // the body stays zero
}

bool PellorPdu::isLogoutResp(const uint8_t* src, size_t size) {
  // The size test comes before the loads, so a short input is rejected without being read; the
  // header alone is enough. Both fields are compared in little-endian order. Read as big-endian,
  // the body length of 132 would become 2214592512, so this test has to come before any big-endian
  // decoding of the header.
  return src != nullptr && size >= kHeaderSize && platform::loadLe32(src + 4) == LogoutResp &&
         platform::loadLe32(src + 24) == kResultBlockSize;
}

std::vector<uint8_t> PellorPdu::buildSetupCallResp(const CallID& id, int32_t headerResult,
                                                   int32_t bodyResult, const MediaDesp* answer) {
  // The two results are independent: an accepted call has 0 in both, while a refused one has
  // kCallRefused in the header and the reason in the body. Without an answer the description stays
  // zero and the PDU keeps its full 1204 bytes.
  std::vector<uint8_t> pdu = withHeader(SetupCallResp, kSetupRespBodySize, headerResult);
  uint8_t* body = pdu.data() + kHeaderSize;
  encodeCallId(id, body, kSetupRespBodySize);
  platform::storeBe32(body + kCallIdSize, static_cast<uint32_t>(bodyResult));
  if (answer != nullptr)
    encodeMediaDesp(*answer, body + kCallIdSize + 4, kSetupRespBodySize - kCallIdSize - 4);
  return pdu;
}

// msgType is written as given, so it must be a type whose body is just a call id, such as
// HangupCallRqst or IFrameRqst. The result is 28 + 8 = 36 bytes.
std::vector<uint8_t> PellorPdu::buildCallIdPdu(uint32_t msgType, const CallID& id) {
  std::vector<uint8_t> pdu = withHeader(msgType, kCallIdSize, 0);
  encodeCallId(id, pdu.data() + kHeaderSize, kCallIdSize);
  return pdu;
}

std::vector<uint8_t> PellorPdu::buildLoginRqst(const std::string& userName,
                                               const std::string& authText) {
  std::vector<uint8_t> pdu = withHeader(LoginRqst, kLoginBodySize, 0);
  encodeLoginBody(userName, authText, pdu.data() + kHeaderSize, kLoginBodySize);
  return pdu;
}

// A bare 28-byte header with bodyLen 0, the case in which PellorFramer has a complete PDU as soon
// as the header is whole.
std::vector<uint8_t> PellorPdu::buildLogoutRqst() { return withHeader(LogoutRqst, 0, 0); }

std::vector<uint8_t> PellorPdu::buildSetupCallRqst(const PellorSetupBody& body) {
  std::vector<uint8_t> pdu = withHeader(SetupCallRqst, kSetupBodySize, 0);
  encodeSetupBody(body, pdu.data() + kHeaderSize, kSetupBodySize);
  return pdu;
}

// The body has the layout decodeCallMediaBody reads, call id then description. msgType is not
// checked, so the caller must pick a type that carries this body.
std::vector<uint8_t> PellorPdu::buildCallMediaPdu(uint32_t msgType, const CallID& id,
                                                  const MediaDesp& desc) {
  std::vector<uint8_t> pdu = withHeader(msgType, kCallMediaBodySize, 0);
  uint8_t* body = pdu.data() + kHeaderSize;
  encodeCallId(id, body, kCallMediaBodySize);
  encodeMediaDesp(desc, body + kCallIdSize, kCallMediaBodySize - kCallIdSize);
  return pdu;
}

}  // namespace cm
