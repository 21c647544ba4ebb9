/*
 * Checks the wire format of PellorPdu from both ends: what the build and encode functions return
 * is compared with bytes written out by hand, and such bytes are given to the decode functions.
 * sampleDesp() supplies a media description in host order, kSampleWords holds its 92 converted
 * bytes and rawBlocks() the 1072 bytes that go out unconverted, so a change to one of the three
 * needs the others changed with it. A PDU is a 28-byte header, with the body length in its last
 * word, followed by the body. A table of routines near the end is run against each size from 0 up
 * to the needed one, where a short buffer must give -8 and a null pointer -2.
 */
#include "pellor/pellor_pdu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes zeros(size_t n) { return Bytes(n, 0); }
// There is no range check: from + n must not exceed b.size(), so a test that slices a built PDU
// needs the right size first. For the rejected setup response, 40 + 1164 ends exactly at its 1204
// bytes.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}

// A media description with a distinct value in every word and recognisable
// raw blocks, the way a sender fills one in host order.
MediaDesp sampleDesp() {
  MediaDesp d;
  // sameDesp() and rawBlocks() look at raw memory, so the bytes no assignment below touches, such
  // as the rest of path behind its NUL, need a fixed value too.
  std::memset(&d, 0, sizeof(d));
  d.type = kMediaDespAudioVideo;
  // The high byte names the group: 0x0A audio, 0x0B audio ipinfo, 0x0C video, 0x0D video ipinfo. A
  // mismatch in the wire bytes therefore tells which field went astray. Only the two addresses
  // break the pattern.
  d.audioDesp = {0x0A01, 0x0A02, 0x0A03, 0x0A04,
                 0x0A05, 0x0A06, 0x0A07, {0x0B01, 0xC0000207, 0x0B03, 0x0B04}};
  d.videoDesp = {0x0C01, 0x0C02, 0x0C03, 0x0C04,
                 0x0C05, 0x0C06, 0x0C07, {0x0D01, 0xC6336405, 0x0D03, 0x0D04}};
  std::strcpy(d.fileDesp.path, "rtsp://x/y");
  d.fileDesp.ctrlInfo = 0x11223344;  // host order, copied raw
  d.fileDesp.pos = -2;
  // The cast keeps the low byte, so the value that follows 0xFF, at index 32, would be 0x00.
  for (size_t i = 0; i < kHdcpInfoSize; ++i) d.hdcpinfo[i] = static_cast<uint8_t>(0xE0 + i);
  return d;
}

// The 92 wire bytes of sampleDesp()'s 23 words.
const Bytes kSampleWords = {
    0x00, 0x00, 0x00, 0x03,  // type 3 (audio and video)
    0x00, 0x00, 0x0A, 0x01,  // audio codecType
    0x00, 0x00, 0x0A, 0x02,  // audio streamDir
    0x00, 0x00, 0x0A, 0x03,  // audio payloadType
    0x00, 0x00, 0x0A, 0x04,  // audio bitRate
    0x00, 0x00, 0x0A, 0x05,  // audio sampleRate
    0x00, 0x00, 0x0A, 0x06,  // audio channels
    0x00, 0x00, 0x0A, 0x07,  // audio bitdepth
    0x00, 0x00, 0x0B, 0x01,  // audio ipinfo reserved
    0xC0, 0x00, 0x02, 0x07,  // audio address 192.0.2.7
    0x00, 0x00, 0x0B, 0x03,  // audio port
    0x00, 0x00, 0x0B, 0x04,  // audio ipinfo reserved
    0x00, 0x00, 0x0C, 0x01,  // video codecType
    0x00, 0x00, 0x0C, 0x02,  // video streamDir
    0x00, 0x00, 0x0C, 0x03,  // video payloadType
    0x00, 0x00, 0x0C, 0x04,  // video width
    0x00, 0x00, 0x0C, 0x05,  // video height
    0x00, 0x00, 0x0C, 0x06,  // video frameRate
    0x00, 0x00, 0x0C, 0x07,  // video bitRate
    0x00, 0x00, 0x0D, 0x01,  // video ipinfo reserved
    0xC6, 0x33, 0x64, 0x05,  // video address 198.51.100.5
    0x00, 0x00, 0x0D, 0x03,  // video port
    0x00, 0x00, 0x0D, 0x04,  // video ipinfo reserved
};

// The raw blocks exactly as they lie in memory.
Bytes rawBlocks(const MediaDesp& d) {
  // The two blocks lie back to back, fileDesp first, and must fit in 1072 bytes together because
  // memcpy checks nothing. With the 92 bytes of words in front they make up the 1164 bytes of an
  // encoded media description.
  Bytes out(1072);
  std::memcpy(out.data(), &d.fileDesp, sizeof(d.fileDesp));
  std::memcpy(out.data() + sizeof(d.fileDesp), d.hdcpinfo, kHdcpInfoSize);
  return out;
}

// Stricter than a comparison field by field: bytes behind the NUL of path count as well, so both
// sides must have been filled completely.
bool sameDesp(const MediaDesp& a, const MediaDesp& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// --- the PDUs the receiver sends -------------------------------------------

TEST(PellorPduBuild, LoginRespCarriesTheResultBlock) {
  // The failure shows only in the body: -16 is 0xFFFFFFF0 in two's complement, while the header
  // result stays 0. The body is three words and 120 zero bytes, which gives the 132 of bodyLen.
  const Bytes expected = concat({{
                                     0x00, 0x01,              // version 1
                                     0x00, 0x00,              // reserved
                                     0x00, 0x01, 0x50, 0x02,  // msgType LoginResp
                                     0x00, 0x00, 0x00, 0x03,  // protocol word
                                     0x00, 0x00, 0x00, 0x00,  // reserved
                                     0x00, 0x00, 0x00, 0x00,  // reserved
                                     0x00, 0x00, 0x00, 0x00,  // header result 0
                                     0x00, 0x00, 0x00, 0x84,  // bodyLen 132
                                     0xFF, 0xFF, 0xFF, 0xF0,  // body result -16
                                     0x00, 0x00, 0x00, 0x03,  // protocol word
                                     0x00, 0x00, 0x00, 0x64,  // uid 100
                                 },
                                 zeros(120)});
  EXPECT_EQ(PellorPdu::buildLoginResp(-16, 100), expected);
}

TEST(PellorPduBuild, LogoutRespHeaderIsLittleEndian) {
  // In this one PDU the words are least significant byte first: msgType 0x00015004 becomes 04 50
  // 01 00, and bodyLen 132 becomes 84 00 00 00.
  const Bytes expected = concat({{
                                     0x01, 0x00, 0x00, 0x00,  // version 1, reserved
                                     0x04, 0x50, 0x01, 0x00,  // msgType LogoutResp
                                     0x03, 0x00, 0x00, 0x00,  // protocol word
                                 },
                                 zeros(12),                 // reserved, reserved, result
                                 {0x84, 0x00, 0x00, 0x00},  // bodyLen 132
                                 zeros(132)});
  EXPECT_EQ(PellorPdu::buildLogoutResp(), expected);
  EXPECT_TRUE(PellorPdu::isLogoutResp(expected.data(), expected.size()));
  const Bytes login = PellorPdu::buildLoginResp(0, 100);
  // A login response has its msgType in network order, so its header must not pass for the
  // little-endian one.
  EXPECT_FALSE(PellorPdu::isLogoutResp(login.data(), login.size()));
  // One byte less than a header is refused even though the bytes that are there match.
  EXPECT_FALSE(PellorPdu::isLogoutResp(expected.data(), 27));
}

TEST(PellorPduBuild, SetupCallRespAcceptAndReject) {
  const CallID id{100, 7};
  const MediaDesp answer = sampleDesp();
  const Bytes accept = PellorPdu::buildSetupCallResp(id, 0, 0, &answer);
  // The body length 0x498 is 1176: 8 bytes of CallID, 4 of result and 1164 of media description.
  const Bytes acceptHead = {
      0x00, 0x01, 0x00, 0x00,                          // version, reserved
      0x00, 0x01, 0x50, 0x06,                          // SetupCallResp
      0x00, 0x00, 0x00, 0x03,                          // protocol word
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
      0x00, 0x00, 0x00, 0x00,                          // header result 0
      0x00, 0x00, 0x04, 0x98,                          // bodyLen 1176
      0x00, 0x00, 0x00, 0x64,                          // uid 100
      0x00, 0x00, 0x00, 0x07,                          // callSeq 7
      0x00, 0x00, 0x00, 0x00,                          // body result 0
  };
  EXPECT_EQ(accept, concat({acceptHead, kSampleWords, rawBlocks(answer)}));

  const Bytes reject = PellorPdu::buildSetupCallResp(id, -14, -14, nullptr);
  // A rejection has the same length as an acceptance, 28 + 1176, with zeros where the description
  // would be. The assertion also guards the slices below, which would otherwise run past a shorter
  // buffer.
  ASSERT_EQ(reject.size(), 1204u);
  // Offset 20 follows version and reserved (4 bytes), msgType, protocol and two reserved words (16
  // bytes). The body result is at 36, behind the 28-byte header and the 8-byte CallID.
  EXPECT_EQ(slice(reject, 20, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xF2}));  // header result -14
  EXPECT_EQ(slice(reject, 36, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xF2}));  // body result -14
  EXPECT_EQ(slice(reject, 40, 1164), zeros(1164));                   // no media description
}

TEST(PellorPduBuild, CallIdPdus) {
  for (uint32_t type : {HangupCallRqst, IFrameRqst, HeartbeatRqst}) {
    // The eight bytes of this CallID all differ, so swapped bytes or swapped fields show up.
    // callSeq also has its top bit set, which checks that it is carried as an unsigned word.
    const Bytes pdu = PellorPdu::buildCallIdPdu(type, CallID{0x01020304, 0xA0B0C0D0});
    const Bytes expected = {
        0x00, 0x01, 0x00, 0x00,                               // version, reserved
        0x00, 0x01, 0x50, static_cast<uint8_t>(type & 0xFF),  // msgType
        0x00, 0x00, 0x00, 0x03,                               // protocol word
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,  // reserved
        0x00, 0x00, 0x00, 0x00,  // result
        0x00, 0x00, 0x00, 0x08,  // bodyLen 8
        0x01, 0x02, 0x03, 0x04,  // uid
        0xA0, 0xB0, 0xC0, 0xD0,  // callSeq
    };
    EXPECT_EQ(pdu, expected) << std::hex << type;
  }
}

struct SentPdu {
  const char* name;
  // A callable instead of finished bytes, so that each PDU is built inside the loop that checks
  // it.
  std::function<Bytes()> build;
  size_t size;
};

TEST(PellorPduBuild, EveryPduTheReceiverSendsHasItsSizeAndHeaderStart) {
  const MediaDesp answer = sampleDesp();
  // The setup entry captures answer by reference, so the table may be used only while that local
  // exists. The sizes are 28 bytes of header plus bodies of 132, 1176 and 8 bytes.
  const std::vector<SentPdu> cases = {
      {"LoginResp", [] { return PellorPdu::buildLoginResp(0, 100); }, 160},
      {"SetupCallResp",
       [&] {
         return PellorPdu::buildSetupCallResp({100, 1}, 0, 0, &answer);
       },
       1204},
      {"HangupCallRqst",
       [] {
         return PellorPdu::buildCallIdPdu(HangupCallRqst, {100, 1});
       },
       36},
      {"IFrameRqst",
       [] {
         return PellorPdu::buildCallIdPdu(IFrameRqst, {100, 1});
       },
       36},
  };
  for (const SentPdu& c : cases) {
    const Bytes pdu = c.build();
    EXPECT_EQ(pdu.size(), c.size) << c.name;
    // The comparison stops after seven bytes because the eighth, the low byte of msgType, is what
    // differs between these PDUs.
    EXPECT_EQ(slice(pdu, 0, 7), (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x50})) << c.name;
    PellorPduHeader h;
    ASSERT_EQ(PellorPdu::decodeHeader(pdu.data(), pdu.size(), &h), 0);
    EXPECT_EQ(h.bodyLen + PellorPdu::kHeaderSize, c.size) << c.name;
  }
  // LogoutResp stays out of the table: its little-endian header would match neither the common
  // start nor decodeHeader's byte order.
  EXPECT_EQ(PellorPdu::buildLogoutResp().size(), 160u);
}

TEST(PellorPduBuild, FirstLoginOfTheProcessGetsUid100AndZeroPadding) {
  // The uid is simply an argument here; how numbers are handed out is a matter for the session
  // tests.
  const Bytes pdu = PellorPdu::buildLoginResp(0, 100);
  PellorResultBlock block;
  ASSERT_EQ(PellorPdu::decodeResultBlock(pdu.data() + 28, pdu.size() - 28, &block), 0);
  EXPECT_EQ(block.result, 0);
  EXPECT_EQ(block.protocol, 3);
  EXPECT_EQ(block.uid, 100u);
  // The padding starts at 40, behind the header and the three words of the result block, and runs
  // to the end of the 160 bytes.
  EXPECT_EQ(slice(pdu, 40, 120), zeros(120));
}

// --- header and MediaDesp ----------------------------------------------------

TEST(PellorPduCodec, HeaderReadsEveryFieldInNetworkOrder) {
  const Bytes wire = {
      0x12, 0x34,              // version
      0x56, 0x78,              // reserved
      0x00, 0x01, 0x50, 0x05,  // msgType SetupCallRqst
      0x00, 0x00, 0x00, 0x09,  // protocol word
      0x01, 0x02, 0x03, 0x04,  // reserved
      0x05, 0x06, 0x07, 0x08,  // reserved
      0xFF, 0xFF, 0xFF, 0xFE,  // result -2
      0x00, 0x00, 0x07, 0x74,  // bodyLen 1908
  };
  PellorPduHeader h;
  // decodeHeader judges no values: version 0x1234 and protocol word 9 are accepted, and a bodyLen
  // of 1908 is no error although only the 28 header bytes are present.
  ASSERT_EQ(PellorPdu::decodeHeader(wire.data(), wire.size(), &h), 0);
  EXPECT_EQ(h.version, 0x1234);
  EXPECT_EQ(h.reserved0, 0x5678);
  EXPECT_EQ(h.msgType, static_cast<uint32_t>(SetupCallRqst));
  EXPECT_EQ(h.protocol, 9u);
  EXPECT_EQ(h.reserved1, 0x01020304u);
  EXPECT_EQ(h.reserved2, 0x05060708u);
  EXPECT_EQ(h.result, -2);
  EXPECT_EQ(h.bodyLen, 1908u);
  Bytes back(28);
  ASSERT_EQ(PellorPdu::encodeHeader(h, back.data(), back.size()), 0);
  // The reserved fields must survive as well, or the bytes would not match.
  EXPECT_EQ(back, wire);
}

TEST(PellorPduCodec, MediaDespConvertsTheWordsAndKeepsTheRawBlocksAsTheyArrived) {
  const MediaDesp d = sampleDesp();
  Bytes wire(1164);
  ASSERT_EQ(PellorPdu::encodeMediaDesp(d, wire.data(), wire.size()), 0);
  EXPECT_EQ(slice(wire, 0, 92), kSampleWords);
  EXPECT_EQ(slice(wire, 92, 1072), rawBlocks(d));

  // Received raw blocks whose words were written in the other byte order
  // are passed on byte for byte.
  Bytes received = concat({kSampleWords, Bytes(1072, 0)});
  // The pattern steps by 7 modulo 256 (3, 10, 17 and so on, with index 37 giving 6), so it repeats
  // only after 256 bytes and a block shifted by a few bytes is noticed.
  for (size_t i = 0; i < 1072; ++i) received[92 + i] = static_cast<uint8_t>(i * 7 + 3);
  MediaDesp got;
  ASSERT_EQ(PellorPdu::decodeMediaDesp(received.data(), received.size(), &got), 0);
  EXPECT_EQ(got.type, 3);
  EXPECT_EQ(got.audioDesp.ipinfo.addr, 0xC0000207u);
  EXPECT_EQ(got.videoDesp.ipinfo.addr, 0xC6336405u);
  EXPECT_EQ(got.videoDesp.bitRate, 0x0C07);
  EXPECT_EQ(got.audioDesp.ipinfo.reserved3, 0x0B04);
  EXPECT_EQ(0, std::memcmp(&got.fileDesp, received.data() + 92, sizeof(got.fileDesp)));
  EXPECT_EQ(0, std::memcmp(got.hdcpinfo, received.data() + 92 + 1032, kHdcpInfoSize));
  Bytes again(1164);
  ASSERT_EQ(PellorPdu::encodeMediaDesp(got, again.data(), again.size()), 0);
  // Encoding what was decoded must give back the received bytes, which would fail if a raw block
  // were converted in either direction.
  EXPECT_EQ(again, received);
}

TEST(PellorPduCodec, UeHostInfoCopiesTextsAndConvertsTheDeviceType) {
  UeHostInfo h;
  std::memset(&h, 0, sizeof(h));
  std::strcpy(h.hostName, "phone");
  std::strcpy(h.ipAddr, "10.0.0.9");
  std::strcpy(h.macAddr, "aa:bb");
  h.deviceType = 0x0102;
  std::strcpy(h.osVersion, "os1");
  std::strcpy(h.softVersion, "sw2");
  Bytes wire(480);
  ASSERT_EQ(PellorPdu::encodeUeHostInfo(h, wire.data(), wire.size()), 0);
  EXPECT_EQ(0, std::memcmp(wire.data(), "phone\0", 6));             // host name at 0
  EXPECT_EQ(0, std::memcmp(wire.data() + 256, "10.0.0.9", 9));      // IP text at 256
  EXPECT_EQ(0, std::memcmp(wire.data() + 296, "aa:bb", 6));         // MAC text at 296
  // The only number in this block, and so the only part whose byte order matters. The text fields
  // around it take 256, 40, 52, 64 and 64 bytes, and with these 4 the total is 480.
  EXPECT_EQ(slice(wire, 348, 4), (Bytes{0x00, 0x00, 0x01, 0x02}));  // device type
  EXPECT_EQ(0, std::memcmp(wire.data() + 352, "os1", 4));           // OS version at 352
  EXPECT_EQ(0, std::memcmp(wire.data() + 416, "sw2", 4));           // software version at 416
  UeHostInfo back;
  ASSERT_EQ(PellorPdu::decodeUeHostInfo(wire.data(), wire.size(), &back), 0);
  // The whole struct is compared and h was zeroed, so decoding has to fill the bytes behind each
  // NUL too, not just the texts.
  EXPECT_EQ(0, std::memcmp(&back, &h, sizeof(h)));
}

TEST(PellorPduCodec, LoginBodyTextsEndAtTheirNulOrTheirField) {
  Bytes body(384, 0);
  std::memcpy(body.data(), "alice", 5);
  // Eleven bytes: six characters, the NUL and four more behind it, which must not appear in the
  // decoded text.
  std::memcpy(body.data() + 256, "s3cret\0junk", 11);
  PellorLoginBody login;
  ASSERT_EQ(PellorPdu::decodeLoginBody(body.data(), body.size(), &login), 0);
  EXPECT_EQ(login.userName, "alice");
  EXPECT_EQ(login.authText, "s3cret");

  // Fields without a NUL end at their field, never in the next one.
  Bytes full(384, 'n');
  std::memset(full.data() + 256, 'a', 128);
  ASSERT_EQ(PellorPdu::decodeLoginBody(full.data(), full.size(), &login), 0);
  // A field filled to its last byte gives all 256 characters. A 257th would be the first 'a' of
  // the field behind it.
  EXPECT_EQ(login.userName, std::string(256, 'n'));
  EXPECT_EQ(login.authText, std::string(128, 'a'));

  const Bytes rqst = PellorPdu::buildLoginRqst("bob", "pw");
  ASSERT_EQ(rqst.size(), 28u + 384u);
  ASSERT_EQ(PellorPdu::decodeLoginBody(rqst.data() + 28, 384, &login), 0);
  EXPECT_EQ(login.userName, "bob");
  EXPECT_EQ(login.authText, "pw");
}

// --- the setup body ------------------------------------------------------------

Bytes setupBody(size_t size) {
  PellorSetupBody b;
  b.callId = {100, 3};
  std::strcpy(b.text1, "first");
  std::strcpy(b.text2, "second");
  b.offer = sampleDesp();
  std::strcpy(b.host.hostName, "laptop");
  b.host.deviceType = 2;
  Bytes wire(size, 0x5A);  // bytes beyond 1908 are junk
  // The encoder needs 8 + 128 + 128 + 1164 + 480 = 1908 bytes and writes no further, so the filler
  // stays in whatever lies behind.
  EXPECT_EQ(PellorPdu::encodeSetupBody(b, wire.data(), wire.size()), size >= 1908 ? 0 : -8);
  return wire;
}

TEST(PellorPduCodec, SetupBodyNeeds1908BytesAndIgnoresTheRest) {
  struct Case {
    size_t size;
    int expected;
  };
  for (Case c : {Case{1907, -8}, Case{1908, 0}, Case{2000, 0}}) {
    // The short case is encoded at full size and then cut by one byte, because the encoder itself
    // would refuse 1907 bytes and leave only filler.
    Bytes wire = setupBody(c.size < 1908 ? 1908 : c.size);
    wire.resize(c.size);  // a heap block of exactly the body's size
    // resize() alone keeps the old capacity, so a read of byte 1908 would still fall inside the
    // allocated block and go unnoticed.
    wire.shrink_to_fit();
    PellorSetupBody b;
    EXPECT_EQ(PellorPdu::decodeSetupBody(wire.data(), wire.size(), &b), c.expected) << c.size;
    if (c.expected != 0) continue;
    EXPECT_EQ(b.callId.uid, 100u);
    EXPECT_EQ(b.callId.callSeq, 3u);
    EXPECT_STREQ(b.text1, "first");
    EXPECT_STREQ(b.text2, "second");
    EXPECT_TRUE(sameDesp(b.offer, sampleDesp()));
    EXPECT_STREQ(b.host.hostName, "laptop");
    EXPECT_EQ(b.host.deviceType, 2);
  }
  // Field offsets inside the body.
  const Bytes wire = setupBody(1908);
  // Each offset is the sum of the fields before it: 8, 8 + 128 = 136, 136 + 128 = 264, 264 + 1164
  // = 1428.
  EXPECT_EQ(slice(wire, 0, 8), (Bytes{0, 0, 0, 100, 0, 0, 0, 3}));  // CallID
  EXPECT_EQ(0, std::memcmp(wire.data() + 8, "first", 6));           // text field 1
  EXPECT_EQ(0, std::memcmp(wire.data() + 136, "second", 7));        // text field 2
  EXPECT_EQ(slice(wire, 264, 92), kSampleWords);                    // offer
  EXPECT_EQ(0, std::memcmp(wire.data() + 1428, "laptop", 7));       // UeHostInfo
}

// --- truncation and null pointers ----------------------------------------------

struct Routine {
  const char* name;
  // The smallest size that must succeed. Each smaller one has to be refused with -8.
  size_t needed;
  std::function<int(const uint8_t*, size_t)> decode;
  std::function<int(uint8_t*, size_t)> encode;  // may be empty
};

std::vector<Routine> routines() {
  // The objects are static because the lambdas outlive this call and use them without capturing
  // anything. Decode and encode of an entry mostly share one object, so an encode works on what
  // the last successful decode left there.
  static PellorPduHeader h;
  static CallID id;
  static MediaDesp d;
  static UeHostInfo host;
  static PellorResultBlock block;
  static PellorLoginBody login;
  static PellorSetupBody setup;
  static PellorSetupCallResp resp;
  static PellorCallMediaBody media;
  // A nullptr in the last place makes an empty std::function, which the test skips. The two
  // entries without an encoder need 8 + 4 + 1164 and 8 + 1164 bytes.
  return {
      {"header", 28, [](const uint8_t* s, size_t n) { return PellorPdu::decodeHeader(s, n, &h); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeHeader(h, o, n); }},
      {"CallID", 8, [](const uint8_t* s, size_t n) { return PellorPdu::decodeCallId(s, n, &id); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeCallId(id, o, n); }},
      {"MediaDesp", 1164,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeMediaDesp(s, n, &d); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeMediaDesp(d, o, n); }},
      {"UeHostInfo", 480,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeUeHostInfo(s, n, &host); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeUeHostInfo(host, o, n); }},
      {"result block", 132,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeResultBlock(s, n, &block); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeResultBlock(0, 1, o, n); }},
      {"login body", 384,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeLoginBody(s, n, &login); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeLoginBody("u", "a", o, n); }},
      {"setup body", 1908,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeSetupBody(s, n, &setup); },
       [](uint8_t* o, size_t n) { return PellorPdu::encodeSetupBody(setup, o, n); }},
      {"setup response body", 1176,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeSetupCallResp(s, n, &resp); },
       nullptr},
      {"connect/modify body", 1172,
       [](const uint8_t* s, size_t n) { return PellorPdu::decodeCallMediaBody(s, n, &media); },
       nullptr},
  };
}

TEST(PellorPduCodec, EveryRoutineRefusesEveryTruncatedSizeAndNullPointers) {
  for (const Routine& r : routines()) {
    for (size_t n = 0; n <= r.needed; ++n) {
      // Exactly n heap bytes, so AddressSanitizer sees any access beyond them.
      // (new[] gives a valid pointer even for n = 0.)
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
      // The filler has no zero byte, so a text decoder finds no NUL and has to stop at the end of
      // its field.
      std::memset(buf.get(), 0xA5, n);
      // The loop includes the needed size itself, so both sides of the limit are covered: for the
      // header, 27 gives -8 and 28 gives 0.
      const int want = n < r.needed ? -8 : 0;
      EXPECT_EQ(r.decode(buf.get(), n), want) << r.name << " decode " << n;
      if (r.encode) {
        EXPECT_EQ(r.encode(buf.get(), n), want) << r.name << " encode " << n;
      }
    }
    // The size passed is sufficient, so the -2 can only come from the pointer.
    EXPECT_EQ(r.decode(nullptr, r.needed), -2) << r.name;
    if (r.encode) {
      EXPECT_EQ(r.encode(nullptr, r.needed), -2) << r.name;
    }
  }
  // Larger than either layout needs, which leaves the null output object as the one reason to
  // refuse.
  Bytes buf(2000);
  EXPECT_EQ(PellorPdu::decodeHeader(buf.data(), buf.size(), nullptr), -2);
  EXPECT_EQ(PellorPdu::decodeSetupBody(buf.data(), buf.size(), nullptr), -2);
}

TEST(PellorPduCodec, SenderPdusDecodeAsTheReceiverReadsThem) {
  const MediaDesp d = sampleDesp();
  const Bytes connect = PellorPdu::buildCallMediaPdu(ConnectCallRqst, {101, 9}, d);
  ASSERT_EQ(connect.size(), 28u + 1172u);
  PellorPduHeader h;
  ASSERT_EQ(PellorPdu::decodeHeader(connect.data(), connect.size(), &h), 0);
  EXPECT_EQ(h.msgType, static_cast<uint32_t>(ConnectCallRqst));
  PellorCallMediaBody body;
  // The length comes from the decoded header, not from the vector, so a wrong bodyLen written by
  // the builder would fail here.
  ASSERT_EQ(PellorPdu::decodeCallMediaBody(connect.data() + 28, h.bodyLen, &body), 0);
  EXPECT_EQ(body.callId.uid, 101u);
  EXPECT_EQ(body.callId.callSeq, 9u);
  EXPECT_TRUE(sameDesp(body.desc, d));

  const Bytes accept = PellorPdu::buildSetupCallResp({101, 9}, 0, 0, &d);
  PellorSetupCallResp resp;
  ASSERT_EQ(PellorPdu::decodeSetupCallResp(accept.data() + 28, accept.size() - 28, &resp), 0);
  EXPECT_EQ(resp.result, 0);
  EXPECT_TRUE(sameDesp(resp.desc, d));

  const Bytes logout = PellorPdu::buildLogoutRqst();
  EXPECT_EQ(logout.size(), 28u);
  // The logout request is in network order, unlike its response: msgType 0x00015003 reads 00 01 50
  // 03.
  EXPECT_EQ(slice(logout, 4, 4), (Bytes{0x00, 0x01, 0x50, 0x03}));
}

}  // namespace
}  // namespace cm
