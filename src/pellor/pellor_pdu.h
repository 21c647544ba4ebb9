// The Pellor PDU codec: the 28-byte header, the message types, the body
// layouts, and the routines that turn this system's host-order records
// (CallID, MediaDesp, UeHostInfo) into wire bytes and back. Pure: no IO, no
// threads; the receiver's sessions, the sender and the fuzzers share it.
//
// Every PDU is a header followed by bodyLen body bytes. All integers are
// big-endian, except the two raw blocks of a MediaDesp and the header of
// LogoutResp (little-endian, see buildLogoutResp):
//
//    0       2       4               8               12
//   +-------+-------+---------------+---------------+---------------+
//   |version|rsvd   | msgType       | protocol (3)  | reserved      |
//   +-------+-------+---------------+---------------+---------------+
//   16              20              24              28
//   +---------------+---------------+---------------+
//   | reserved      | result        | bodyLen       |  body ...
//   +---------------+---------------+---------------+
//
// On reception only msgType and bodyLen matter.
//
// Routines return 0 on success, kNullPointer (-2) when the destination (for
// decoders the source) is null, and kTooShort (-8) when the given size is
// smaller than the field needs; nothing is written or read past `size`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "call/call.h"
#include "call/media_desp.h"

namespace cm {

enum PellorMsgType : uint32_t {
  LoginRqst = 0x15001,
  LoginResp = 0x15002,
  LogoutRqst = 0x15003,
  LogoutResp = 0x15004,
  SetupCallRqst = 0x15005,
  SetupCallResp = 0x15006,
  ConnectCallRqst = 0x15007,
  ModifyCallRqst = 0x15009,
  HangupCallRqst = 0x1500B,
  IFrameRqst = 0x1500D,
  HeartbeatRqst = 0x1500F,
};

// The header fields, host order.
struct PellorPduHeader {
  uint16_t version = 1;
  uint16_t reserved0 = 0;
  uint32_t msgType = 0;
  uint32_t protocol = 3;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  int32_t result = 0;
  uint32_t bodyLen = 0;
};

// LoginRqst body: user name (256 bytes) and auth text (128 bytes), each read
// up to its first NUL (or the end of its field).
struct PellorLoginBody {
  std::string userName;
  std::string authText;
};

// LoginResp body: result, protocol word, uid, then 120 zero bytes.
struct PellorResultBlock {
  int32_t result = 0;
  int32_t protocol = 3;
  uint32_t uid = 0;
};

// SetupCallRqst body (1908 bytes): the CallID, two carried text fields, the
// offer and the sender's description.
struct PellorSetupBody {
  static constexpr size_t kTextSize = 128;
  CallID callId;
  char text1[kTextSize] = {};
  char text2[kTextSize] = {};
  MediaDesp offer = {};
  UeHostInfo host = {};
};

// SetupCallResp body (1176 bytes).
struct PellorSetupCallResp {
  CallID callId;
  int32_t result = 0;
  MediaDesp desc = {};
};

// ConnectCallRqst / ModifyCallRqst body (1172 bytes).
struct PellorCallMediaBody {
  CallID callId;
  MediaDesp desc = {};
};

class PellorPdu {
 public:
  static constexpr uint16_t kVersion = 1;
  static constexpr int32_t kProtocolWord = 3;

  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kCallIdSize = 8;
  static constexpr size_t kMediaDespSize = 1164;
  static constexpr size_t kUeHostInfoSize = 480;
  static constexpr size_t kResultBlockSize = 132;
  static constexpr size_t kLoginBodySize = 384;
  static constexpr size_t kLoginNameSize = 256;
  static constexpr size_t kLoginAuthSize = 128;
  static constexpr size_t kSetupBodySize = 1908;
  static constexpr size_t kSetupRespBodySize = 1176;
  static constexpr size_t kCallMediaBodySize = 1172;  // connect and modify

  // Sizes of the PDUs the receiver sends.
  static constexpr size_t kLoginRespSize = kHeaderSize + kResultBlockSize;        // 160
  static constexpr size_t kLogoutRespSize = kHeaderSize + kResultBlockSize;       // 160
  static constexpr size_t kSetupCallRespSize = kHeaderSize + kSetupRespBodySize;  // 1204
  static constexpr size_t kCallIdPduSize = kHeaderSize + kCallIdSize;             // 36

  // Result codes.
  static constexpr int kOk = 0;
  static constexpr int kNullPointer = -2;
  static constexpr int kTooShort = -8;
  // Results carried in PDUs.
  static constexpr int32_t kLoginBadAuth = -16;
  // The receiver holds as many logged-in senders as it may (the code of a
  // busy receiver); the connection closes after the answer.
  static constexpr int32_t kLoginBusy = -15;
  static constexpr int32_t kCallRefused = -14;

  // The routines. Sizes needed: header 28, CallID 8, MediaDesp 1164,
  // UeHostInfo 480, result block 132, login body 384, setup body 1908.
  static int encodeHeader(const PellorPduHeader& header, uint8_t* dst, size_t size);
  static int decodeHeader(const uint8_t* src, size_t size, PellorPduHeader* header);
  // Both trace the CallID at DEBUG ("encode call:[%d:%d]", "decode call:[%d:%d]").
  static int encodeCallId(const CallID& id, uint8_t* dst, size_t size);
  static int decodeCallId(const uint8_t* src, size_t size, CallID* id);
  // The 23 description words in network order; fileDesp and hdcpinfo copied
  // byte for byte (their words keep their writer's byte order).
  static int encodeMediaDesp(const MediaDesp& desc, uint8_t* dst, size_t size);
  static int decodeMediaDesp(const uint8_t* src, size_t size, MediaDesp* desc);
  // Result, protocol word 3, uid, 120 zero bytes.
  static int encodeResultBlock(int32_t result, uint32_t uid, uint8_t* dst, size_t size);
  static int decodeResultBlock(const uint8_t* src, size_t size, PellorResultBlock* block);
  // Texts byte for byte, the device type in network order.
  static int encodeUeHostInfo(const UeHostInfo& host, uint8_t* dst, size_t size);
  static int decodeUeHostInfo(const uint8_t* src, size_t size, UeHostInfo* host);
  static int encodeLoginBody(const std::string& userName, const std::string& authText, uint8_t* dst,
                             size_t size);
  static int decodeLoginBody(const uint8_t* src, size_t size, PellorLoginBody* body);
  // Stops at the first part that fails and returns its code.
  static int encodeSetupBody(const PellorSetupBody& body, uint8_t* dst, size_t size);
  static int decodeSetupBody(const uint8_t* src, size_t size, PellorSetupBody* body);
  static int decodeSetupCallResp(const uint8_t* src, size_t size, PellorSetupCallResp* resp);
  static int decodeCallMediaBody(const uint8_t* src, size_t size, PellorCallMediaBody* body);

  // Whole PDUs (header and body in one buffer), as the receiver sends them.
  // LoginResp: header result 0, body = result block (160 bytes).
  static std::vector<uint8_t> buildLoginResp(int32_t result, uint32_t uid);
  // LogoutResp: every header field little-endian, 132 zero body bytes (160).
  static std::vector<uint8_t> buildLogoutResp();
  // SetupCallResp (1204 bytes): header result, then CallID, body result and
  // the answer (all zero when `answer` is null).
  static std::vector<uint8_t> buildSetupCallResp(const CallID& id, int32_t headerResult,
                                                 int32_t bodyResult, const MediaDesp* answer);
  // A PDU whose body is one CallID (36 bytes): HangupCallRqst, IFrameRqst,
  // HeartbeatRqst.
  static std::vector<uint8_t> buildCallIdPdu(uint32_t msgType, const CallID& id);

  // And as the sender sends them.
  static std::vector<uint8_t> buildLoginRqst(const std::string& userName,
                                             const std::string& authText);
  static std::vector<uint8_t> buildLogoutRqst();
  static std::vector<uint8_t> buildSetupCallRqst(const PellorSetupBody& body);
  // ConnectCallRqst or ModifyCallRqst (1200 bytes).
  static std::vector<uint8_t> buildCallMediaPdu(uint32_t msgType, const CallID& id,
                                                const MediaDesp& desc);

  // True when the first 28 bytes are a LogoutResp header (little-endian, so
  // its bodyLen does not read as 132 in network order): a sender checks
  // this before it frames the receiver's stream.
  static bool isLogoutResp(const uint8_t* src, size_t size);

  // A header with version 1, protocol word 3 and the given fields.
  static PellorPduHeader makeHeader(uint32_t msgType, uint32_t bodyLen, int32_t result = 0);
};

}  // namespace cm
