/*
 * Cuts byte streams of PDUs into chosen pieces, feeds them to a PellorFramer and checks which PDUs
 * reach the handler, from what address, with what result and in what state the framer is left.
 * Streams are built with pdu() and join(), then feedPieces() delivers them and collects the
 * outcome in a Fed. No socket is involved, so a read boundary can be put at a chosen byte. Pieces
 * must go to one framer in stream order, because it carries a partly received PDU over to the next
 * feed.
 */
#include "pellor/pellor_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "platform/byte_io.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TraceCapture;

// A PDU of the given body length whose body bytes count up from `seed`.
Bytes pdu(uint32_t msgType, uint32_t bodyLen, uint8_t seed = 1) {
  Bytes out(PellorPdu::kHeaderSize + bodyLen);
  PellorPdu::encodeHeader(PellorPdu::makeHeader(msgType, bodyLen), out.data(), out.size());
  // The literal 28 must equal kHeaderSize, which sized the buffer; otherwise the pattern would
  // shift or run past the end.
  for (uint32_t i = 0; i < bodyLen; ++i) out[28 + i] = static_cast<uint8_t>(seed + i);
  return out;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Fed {
  std::vector<Bytes> pdus;
  std::vector<const uint8_t*> where;  // where each was handed on
  std::vector<PellorFramer::Result> results;
};

// The cuts are ascending offsets into the stream, not piece lengths; a descending pair would make
// to - from wrap. The stream's end is appended as the last cut, so {10} on a 28-byte stream feeds
// 10 and then 18 bytes. Equal neighbours produce an empty feed.
Fed feedPieces(PellorFramer& framer, const Bytes& stream, std::vector<size_t> cuts) {
  Fed f;
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t to : cuts) {
    f.results.push_back(
        framer.feed(stream.data() + from, to - from, [&](const uint8_t* p, size_t n) {
          // Copied inside the callback, since a later feed may reuse the memory behind p; the raw
          // pointer is kept only for comparing addresses.
          f.pdus.emplace_back(p, p + n);
          f.where.push_back(p);
          return true;
        }));
    from = to;
  }
  return f;
}

TEST(PellorFramer, EveryWayOfCuttingTheStreamGivesTheSamePdus) {
  const std::vector<Bytes> pdus = {pdu(HeartbeatRqst, 8, 1), pdu(LogoutRqst, 0),
                                   pdu(LoginRqst, 40, 9)};
  const Bytes stream = join(pdus);
  for (size_t i = 0; i <= stream.size(); ++i) {
    // Starting j at i includes an empty middle piece, which must also return kOk.
    for (size_t j = i; j <= stream.size(); j += 3) {
      PellorFramer framer;
      Fed f = feedPieces(framer, stream, {i, j});
      EXPECT_EQ(f.pdus, pdus) << "cuts " << i << "," << j;
      EXPECT_EQ(framer.state(), PellorFramer::BS_IDLE);
      EXPECT_EQ(framer.fill(), 0u);
      for (auto r : f.results) EXPECT_EQ(r, PellorFramer::Result::kOk);
    }
  }
}

TEST(PellorFramer, WholePdusInOneReadAreHandedOnInPlace) {
  const Bytes stream = join({pdu(HeartbeatRqst, 8), pdu(IFrameRqst, 8)});
  PellorFramer framer;
  Fed f = feedPieces(framer, stream, {});
  ASSERT_EQ(f.pdus.size(), 2u);
  EXPECT_EQ(f.where[0], stream.data());
  // The first PDU takes 28 header bytes and 8 body bytes, so the second starts at 36.
  EXPECT_EQ(f.where[1], stream.data() + 36);
}

TEST(PellorFramer, ASplitPduPassesThroughTheThreeStatesOnce) {
  const Bytes one = pdu(SetupCallRqst, 1908);
  PellorFramer framer;
  auto ignore = [](const uint8_t*, size_t) { return true; };
  framer.feed(one.data(), 10, ignore);
  EXPECT_EQ(framer.state(), PellorFramer::BS_PART_HEADER);
  EXPECT_EQ(framer.fill(), 10u);
  // These 30 bytes supply the 18 missing from the header and 12 of the 1908 body bytes, hence a
  // fill of 40.
  framer.feed(one.data() + 10, 30, ignore);
  EXPECT_EQ(framer.state(), PellorFramer::BS_PART_BODY);
  EXPECT_EQ(framer.fill(), 40u);
  framer.feed(one.data() + 40, one.size() - 40, ignore);
  EXPECT_EQ(framer.state(), PellorFramer::BS_IDLE);
  EXPECT_EQ(framer.fill(), 0u);

  // Two reads, the second completing header and body at once; each change of
  // state is traced (the framer's one trace line).
  TraceCapture trace;
  PellorFramer again;
  Fed f = feedPieces(again, one, {10});
  ASSERT_EQ(f.pdus.size(), 1u);
  EXPECT_EQ(f.pdus[0], one);
  EXPECT_NE(f.where[0], one.data());  // copied: it came in two reads
  EXPECT_TRUE(trace.waitFor("BufferState from 0 to 1"));
  EXPECT_TRUE(trace.waitFor("BufferState from 1 to 2"));
  EXPECT_TRUE(trace.waitFor("BufferState from 2 to 0"));
}

TEST(PellorFramer, AHeaderOnlyPduIsWholeEvenWhenItsLastByteCompletesTheHeader) {
  const Bytes empty = pdu(LogoutRqst, 0);
  // With a cut at 28 the first feed delivers the PDU and the second is empty, which must not
  // deliver it again.
  for (size_t cut = 0; cut <= 28; ++cut) {
    PellorFramer framer;
    Fed f = feedPieces(framer, empty, {cut});
    ASSERT_EQ(f.pdus.size(), 1u) << cut;
    EXPECT_EQ(f.pdus[0], empty);
    EXPECT_EQ(framer.state(), PellorFramer::BS_IDLE) << cut;
  }
}

TEST(PellorFramer, APduLargerThanTheBufferIsRefusedWholeOrSplit) {
  // 28 + 8164 = 8192 fits; one more byte does not. A bodyLen near 2^32 must
  // not wrap into a small total.
  struct Case {
    uint32_t bodyLen;
    bool refused;
  };
  // In 32 bits, 0xFFFFFFE4 + 28 would wrap to 0 and 0xFFFFFFFF + 28 to 27, both looking small
  // enough to fit.
  for (Case c :
       {Case{8164, false}, Case{8165, true}, Case{0xFFFFFFFF, true}, Case{0xFFFFFFE4, true}}) {
    Bytes head = pdu(HeartbeatRqst, 0);
    platform::storeBe32(head.data() + 24, c.bodyLen);
    // A refused case sends the header alone, so the refusal must come from the announced length
    // without waiting for the body.
    Bytes stream = head;
    if (!c.refused) stream = pdu(HeartbeatRqst, c.bodyLen);
    for (size_t cut : {size_t{0}, size_t{10}, size_t{28}}) {
      PellorFramer framer;
      Fed f = feedPieces(framer, stream, {cut});
      if (!c.refused) {
        EXPECT_EQ(f.pdus.size(), 1u) << c.bodyLen << " cut " << cut;
        continue;
      }
      EXPECT_TRUE(f.pdus.empty());
      // With the cut at 28 the last feed is empty, and it must still report the earlier refusal.
      EXPECT_EQ(f.results.back(), PellorFramer::Result::kOversized) << c.bodyLen;
      EXPECT_EQ(framer.refusedLength(), uint64_t{c.bodyLen} + 28);
      // Nothing more is taken from a lost stream.
      Bytes next = pdu(HeartbeatRqst, 8);
      EXPECT_EQ(framer.feed(next.data(), next.size(), [](const uint8_t*, size_t) { return true; }),
                PellorFramer::Result::kOversized);
    }
  }
}

TEST(PellorFramer, AHandlerThatStopsEndsTheFeed) {
  const Bytes stream = join({pdu(HeartbeatRqst, 8), pdu(HeartbeatRqst, 8)});
  PellorFramer framer;
  int calls = 0;
  EXPECT_EQ(framer.feed(stream.data(), stream.size(),
                        [&](const uint8_t*, size_t) {
                          ++calls;
                          return false;
                        }),
            PellorFramer::Result::kStopped);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace cm
