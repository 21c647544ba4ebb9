#include "discovery/rimo_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace cm {
namespace rimo {
namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes* b, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b->push_back(v);
}

// Starts from a zero-filled field, so shorter text ends up NUL-padded. Text of fieldSize or more
// bytes would be cut without a terminator, so callers must pass shorter text when the expected
// field ends in NUL.
void appendText(Bytes* b, const std::string& text, std::size_t fieldSize) {
  Bytes field(fieldSize, 0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), fieldSize));
  b->insert(b->end(), field.begin(), field.end());
}

// A complete 80-byte request from a Pravik2 sender.
Bytes pravik2Request() {
  Bytes b;
  append(&b, {0xFF, 0xFE, 0xFD, 0xFC});  // magic
  append(&b, {0x00, 0x00, 0x00, 0x02});  // request type 2: Pravik2
  append(&b, {0x01, 0x02, 0x03, 0x04});  // sequence 0x01020304
  append(&b, {0x00, 0x00, 0x00, 0x05});  // client type 5
  appendText(&b, "1.2.3", 64);           // version text, NUL-padded
  return b;
}

TEST(RimoRequestParse, FullRequestByteTable) {
  Bytes b = pravik2Request();
  // Four 4-byte words plus the 64-byte text give 80. A fixture of another length would make the
  // field checks below meaningless, hence the ASSERT.
  ASSERT_EQ(b.size(), kRequestSize);
  Request r;
  ASSERT_EQ(parseRequest(b.data(), b.size(), &r), ParseStatus::kOk);
  EXPECT_EQ(r.magic, kRequestMagic);
  EXPECT_EQ(r.requestType, 2u);
  EXPECT_EQ(r.sequence, 0x01020304u);
  EXPECT_EQ(r.clientType, 5u);
  // The version stops at the first NUL: five characters here, not the 64 bytes of the field.
  EXPECT_EQ(r.version, "1.2.3");
  EXPECT_EQ(r.size, 80u);
}

// Every prefix of a request: only received bytes are read (the copy has
// exactly `len` bytes, so a sanitizer build catches an over-read), fields not
// covered are zero, and nothing under 12 bytes is answered.
TEST(RimoRequestParse, TruncatedPrefixes) {
  Bytes full = pravik2Request();
  // A version without NUL, so every prefix shows how much of it was read.
  for (std::size_t i = 16; i < 80; ++i) full[i] = static_cast<uint8_t>('a' + i % 26);
  for (std::size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    // At len 0 the vector is empty and data() may be null, so the parser has to accept a null
    // pointer with length 0.
    Bytes prefix(full.begin(), full.begin() + len);
    Request r;
    ParseStatus s = parseRequest(prefix.data(), prefix.size(), &r);
    EXPECT_EQ(s, len < kMinRequestSize ? ParseStatus::kTooShort : ParseStatus::kOk);
    EXPECT_EQ(r.size, len);
    // A field counts only once its last byte has arrived. At len 7 the magic is set and the
    // request type is still 0, although the status is kTooShort either way.
    EXPECT_EQ(r.magic, len >= 4 ? kRequestMagic : 0u);
    EXPECT_EQ(r.requestType, len >= 8 ? 2u : 0u);
    EXPECT_EQ(r.sequence, len >= 12 ? 0x01020304u : 0u);
    EXPECT_EQ(r.clientType, len >= 16 ? 5u : 0u);
    // At len 20 four version bytes are expected, at len 80 the full 64, which then have no NUL to
    // end them.
    const std::size_t versionLen = len > 16 ? len - 16 : 0;
    EXPECT_EQ(r.version, std::string(reinterpret_cast<const char*>(full.data()) + 16, versionLen));
  }
}

TEST(RimoRequestParse, BytesAfterEightyAreIgnored) {
  Bytes b = pravik2Request();
  for (std::size_t i = 16; i < 80; ++i) b[i] = 'v';  // 64 bytes, no NUL
  Bytes longer = b;
  // The added bytes follow the 64 'v' directly, with no NUL between, so reading past byte 80 would
  // lengthen the version.
  longer.resize(120, 'X');
  Request r80, r120;
  ASSERT_EQ(parseRequest(b.data(), b.size(), &r80), ParseStatus::kOk);
  ASSERT_EQ(parseRequest(longer.data(), longer.size(), &r120), ParseStatus::kOk);
  EXPECT_EQ(r120.version, std::string(64, 'v'));
  EXPECT_EQ(r120.version, r80.version);
  EXPECT_EQ(r120.sequence, r80.sequence);
  // The size is the length passed in, not the 80 bytes that were parsed.
  EXPECT_EQ(r120.size, 120u);
}

TEST(RimoRequestParse, WrongMagicIsRefusedButStillTraceable) {
  const struct {
    const char* name;
    uint8_t magic[4];
  } cases[] = {
      {"byte-swapped", {0xFC, 0xFD, 0xFE, 0xFF}},
      {"zero", {0x00, 0x00, 0x00, 0x00}},
      {"last byte off", {0xFF, 0xFE, 0xFD, 0xFD}},
      {"response magic", {0xAB, 0xCD, 0xEF, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = pravik2Request();
    // Replaces the first four bytes only, so the checks below show that the later fields are
    // decoded even when the status is kBadMagic.
    std::memcpy(b.data(), c.magic, 4);
    Request r;
    EXPECT_EQ(parseRequest(b.data(), b.size(), &r), ParseStatus::kBadMagic);
    EXPECT_EQ(r.clientType, 5u);
    EXPECT_EQ(r.version, "1.2.3");
  }
}

TEST(RimoResponse, FieldsByRequestTypeAndPort) {
  const struct {
    uint32_t requestType;
    uint16_t basePort;
    bool auth;
    uint32_t wantType;
    // Held in 16 bits like the field on the wire: 65535 + 2 = 65537 is expected as 1.
    uint16_t wantPort;
    uint32_t wantMask;
  } cases[] = {
      {2, 8188, false, 2, 8190, 0},           // Pravik2: base + 2
      {1, 8188, false, 0, 8188, 0},           // Pellor
      {0, 8188, true, 0, 8188, 1},            // auth code set: mask bit 0
      {3, 9000, false, 0, 9000, 0},           // any other type means Pellor
      {0xFFFFFFFF, 9000, false, 0, 9000, 0},  //
      {2, 65534, false, 2, 0, 0},             // 16-bit wrap
      {2, 65535, true, 2, 1, 1},              //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requestType << " " << c.basePort);
    Request req;
    req.requestType = c.requestType;
    req.sequence = 77;
    ReceiverInfo info;
    info.basePort = c.basePort;
    info.authRequired = c.auth;
    Response r = makeResponse(req, info);
    EXPECT_EQ(r.responseType, c.wantType);
    EXPECT_EQ(r.sequence, 77u);
    EXPECT_EQ(r.port, c.wantPort);
    EXPECT_EQ(r.mask, c.wantMask);
  }
}

TEST(RimoResponse, EncodedByteTable) {
  ReceiverInfo info;
  info.devSeq = "Rimo-ff-ff-ff-ff-ff-ff";
  info.deviceName = "Living room";
  info.basePort = 8188;
  info.authRequired = true;
  // Filled by hand so that the encoder is tested apart from makeResponse. The port differs from
  // info.basePort, which shows which of the two is encoded.
  Response r;
  r.responseType = 2;
  r.sequence = 0x0A0B0C0D;
  r.port = 8190;
  r.mask = 1;

  Bytes want;
  append(&want, {0xAB, 0xCD, 0xEF, 0x01});          //   0 magic
  append(&want, {0x00, 0x00, 0x00, 0x02});          //   4 response type
  append(&want, {0x0A, 0x0B, 0x0C, 0x0D});          //   8 request sequence
  appendText(&want, "Rimo-ff-ff-ff-ff-ff-ff", 64);  //  12 device serial
  appendText(&want, "Living room", 256);            //  76 device name
  appendText(&want, "0.0.0.0", 40);                 // 332 service address
  append(&want, {0x1F, 0xFE});                      // 372 port 8190
  append(&want, {0x00, 0x02});                      // 374 version major
  append(&want, {0x00, 0x00});                      // 376 version minor
  append(&want, {0x00, 0x03});                      // 378 version patch
  append(&want, {0x00, 0x00, 0x00, 0x01});          // 380 mask: auth code expected
  // The mask starts at 380 and takes 4 bytes, so the table must come to 384.
  ASSERT_EQ(want.size(), kResponseSize);

  ResponseBytes got = encodeResponse(r, info);
  EXPECT_EQ(Bytes(got.begin(), got.end()), want);
}

TEST(RimoResponse, TextFieldsStayTerminated) {
  const struct {
    const char* name;
    std::string deviceName;
    std::size_t wantLen;
  } cases[] = {
      {"empty", "", 0},
      {"fits", std::string(255, 'n'), 255},
      {"too long", std::string(300, 'n'), 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverInfo info;
    info.deviceName = c.deviceName;
    // Longer than the 64-byte field, so 63 characters and a final zero must remain.
    info.devSeq = std::string(100, 'd');
    ResponseBytes b = encodeResponse(Response(), info);
    const uint8_t* name = &b[kOffDeviceName];
    // Covers the whole field: 255 characters fill indexes 0 to 254 and index 255 stays zero, also
    // for the 300-character name.
    for (std::size_t i = 0; i < kDeviceNameSize; ++i)
      ASSERT_EQ(name[i], i < c.wantLen ? 'n' : 0) << i;
    EXPECT_EQ(b[kOffDevSeq + kDevSeqSize - 1], 0);
    EXPECT_EQ(b[kOffDevSeq + kDevSeqSize - 2], 'd');
  }
}

TEST(RimoHelpers, EffectiveBasePort) {
  const struct {
    // Values up to 1024 give 8188; 1025 is the first one kept as configured.
    uint16_t configured, want;
  } cases[] = {{0, 8188}, {80, 8188}, {1024, 8188}, {1025, 1025}, {8188, 8188}, {65535, 65535}};
  for (const auto& c : cases) EXPECT_EQ(effectiveBasePort(c.configured), c.want) << c.configured;
}

TEST(RimoHelpers, DevSeqAndPrintableVersion) {
  const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Bytes below 0x10 show that each is written as two lower-case digits.
  const uint8_t mixed[6] = {0x00, 0x01, 0x0A, 0xAB, 0x7F, 0x80};
  EXPECT_EQ(formatDevSeq(ff), "Rimo-ff-ff-ff-ff-ff-ff");
  EXPECT_EQ(formatDevSeq(mixed), "Rimo-00-01-0a-ab-7f-80");
  EXPECT_EQ(printableVersion("1.0 beta"), "1.0 beta");
  // The explicit length counts each escape as one byte. The newline, \x01, \x7f and \xff each
  // become a dot, while the percent sign passes unchanged.
  EXPECT_EQ(printableVersion(std::string("a\nb\x01\x7f\xff%s", 8)), "a.b...%s");
}

}  // namespace
}  // namespace rimo
}  // namespace cm
