/*
 * Checks the byte-order load and store helpers, the bounded reader and writer, and view slicing
 * against small literal byte arrays. The reader and writer tests are sequences: a successful call
 * moves the position, so later expectations depend on exactly how many bytes the earlier calls
 * used. Refused calls are followed by checks that remaining() has not moved.
 */
#include "platform/byte_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

TEST(ByteIo, FreeFunctionsReadAndWriteBothByteOrders) {
  const uint8_t be[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(loadBe16(be), 0x0102);
  EXPECT_EQ(loadBe24(be), 0x010203u);
  EXPECT_EQ(loadBe32(be), 0x01020304u);
  EXPECT_EQ(loadBe64(be), 0x0102030405060708ull);
  EXPECT_EQ(loadLe16(be), 0x0201);
  EXPECT_EQ(loadLe32(be), 0x04030201u);

  uint8_t out[8] = {};
  storeBe64(out, 0x0102030405060708ull);
  EXPECT_EQ(0, memcmp(out, be, 8));
  // out still holds 01 to 08 from the 64-bit store. Little-endian 0x04030201 puts its low byte
  // first, giving 01 02 03 04, the same first four bytes as be.
  storeLe32(out, 0x04030201u);
  EXPECT_EQ(0, memcmp(out, be, 4));
  storeBe24(out, 0xA1B2C3);
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[2], 0xC3);
  storeLe16(out, 0xBEEF);
  EXPECT_EQ(out[0], 0xEF);
  EXPECT_EQ(out[1], 0xBE);
}

TEST(ByteIo, ReaderTakesFieldsInOrderAndRefusesWhatIsMissing) {
  const uint8_t bytes[] = {0xAA,                    // u8
                           0x12, 0x34,              // be16
                           0xDE, 0xAD, 0xBE, 0xEF,  // be32
                           0x78, 0x56,              // le16
                           0x01, 0x02, 0x03};       // 3 bytes left
  ByteReader r(bytes, sizeof(bytes));
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(r.readU8(&u8));
  ASSERT_TRUE(r.readBe16(&u16));
  EXPECT_EQ(u16, 0x1234);
  ASSERT_TRUE(r.readBe32(&u32));
  EXPECT_EQ(u32, 0xDEADBEEFu);
  ASSERT_TRUE(r.readLe16(&u16));
  EXPECT_EQ(u16, 0x5678);
  EXPECT_EQ(r.remaining(), 3u);

  // A field longer than what is left fails and consumes nothing.
  u32 = 7;
  EXPECT_FALSE(r.readBe32(&u32));
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(r.remaining(), 3u);
  EXPECT_FALSE(r.skip(4));

  ByteView view;
  ASSERT_TRUE(r.readView(3, &view));
  EXPECT_EQ(view.size, 3u);
  EXPECT_EQ(view[2], 0x03);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_FALSE(r.readU8(&u8));
  // Skipping nothing succeeds even at the end, where a one-byte read has just failed.
  EXPECT_TRUE(r.skip(0));
}

TEST(ByteIo, ReaderNeverReadsPastAnyTruncatedPrefix) {
  const std::vector<uint8_t> full = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t n = 0; n < full.size(); ++n) {
    // A heap copy of exactly n bytes lets AddressSanitizer catch any over-read.
    std::vector<uint8_t> prefix(full.begin(), full.begin() + n);
    ByteReader r(prefix.data(), prefix.size());
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    uint8_t e[2];
    // The four reads need 1 + 2 + 4 + 8 = 15 bytes, the size of full, so a shorter prefix must
    // fail at one of them. With n = 5 the first two reads leave 2 bytes and readBe32 fails.
    const bool ok = r.readU8(&a) && r.readBe16(&b) && r.readBe32(&c) && r.readBe64(&d);
    EXPECT_FALSE(ok) << n;
    // Asks for two bytes more than remain. e has room for two only, so the refusal must come
    // before any copying.
    EXPECT_FALSE(r.readBytes(e, sizeof(e) + r.remaining()));
  }
}

TEST(ByteIo, WriterFillsTheBufferAndRefusesOverflow) {
  uint8_t buf[9] = {};
  ByteWriter w(buf, sizeof(buf));
  ASSERT_TRUE(w.writeU8(0x01));
  ASSERT_TRUE(w.writeBe16(0x0203));
  ASSERT_TRUE(w.writeLe16(0x0504));
  ASSERT_TRUE(w.writeZeros(1));
  EXPECT_FALSE(w.writeBe32(0xFFFFFFFF));  // 3 bytes left: nothing written
  EXPECT_EQ(w.remaining(), 3u);
  const uint8_t tail[] = {0x07, 0x08, 0x09};
  ASSERT_TRUE(w.writeBytes(tail, 3));
  EXPECT_FALSE(w.writeU8(0));
  const uint8_t expected[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x07, 0x08, 0x09};
  EXPECT_EQ(0, memcmp(buf, expected, sizeof(buf)));
}

TEST(ByteIo, SubviewClampsToTheBytesThatExist) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  ByteView v(bytes, sizeof(bytes));
  EXPECT_EQ(v.subview(1).size, 3u);
  EXPECT_EQ(v.subview(1, 2).size, 2u);
  // Offset 3 leaves one byte, so the length 10 is cut to 1. An offset past the end gives an empty
  // view.
  EXPECT_EQ(v.subview(3, 10).size, 1u);
  EXPECT_TRUE(v.subview(9).empty());
}

}  // namespace
}  // namespace platform
