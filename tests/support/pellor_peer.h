// A raw Pellor sender for end-to-end tests, built from the PDU codec only:
// a blocking TCP connection to the receiver's base port that sends whole
// PDUs (or any bytes) and reads the receiver's PDUs one by one, the
// little-endian LogoutResp included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pellor/pellor_pdu.h"

namespace testing_support {

struct PellorReply {
  bool valid = false;  // a whole PDU arrived in time
  cm::PellorPduHeader header;
  std::vector<uint8_t> bytes;  // header and body
  const uint8_t* body() const { return bytes.data() + cm::PellorPdu::kHeaderSize; }
  size_t bodyLen() const { return bytes.size() - cm::PellorPdu::kHeaderSize; }
};

class PellorPeer {
 public:
  PellorPeer() = default;
  ~PellorPeer();
  PellorPeer(const PellorPeer&) = delete;
  PellorPeer& operator=(const PellorPeer&) = delete;

  // Connects to 127.0.0.1:port, retrying while the listener is not open.
  bool connect(uint16_t port, int timeoutMs = 3000);
  void close();
  // Ends the connection with a reset.
  void reset();
  int fd() const { return fd_; }

  bool send(const std::vector<uint8_t>& bytes);
  // The next PDU within `timeoutMs` (valid false on time-out or close).
  PellorReply read(int timeoutMs = 3000);
  // The next PDU of this type, skipping others (IFrameRqst, say).
  PellorReply readType(uint32_t msgType, int timeoutMs = 3000);
  // True when the receiver ends the connection within `timeoutMs`; what it
  // sent before is discarded.
  bool waitClosed(int timeoutMs = 3000);

  // LoginRqst; the LoginResp's result block (result 999 when none came).
  cm::PellorResultBlock login(const std::string& name = "pellor-test",
                              const std::string& auth = "");
  // SetupCallRqst with an audio-and-video offer for this peer's uid;
  // the SetupCallResp (result 999 when none came).
  cm::PellorSetupCallResp callIn(uint32_t callSeq, int32_t mediaType = cm::kMediaDespAudioVideo);
  static cm::PellorSetupBody offer(uint32_t uid, uint32_t callSeq,
                                   int32_t mediaType = cm::kMediaDespAudioVideo);

  uint32_t uid = 0;  // from the last login

 private:
  bool readExactly(uint8_t* out, size_t n, int timeoutMs);

  int fd_ = -1;
};

}  // namespace testing_support
