/*
 * Cuts an Annex-B access unit into NAL units and packs them into RTP payloads. splitAnnexB() does
 * the parsing for the other functions and returns views into the caller's buffer, which must
 * outlive them; payloads and normalised streams are copies. packetize() walks the units in order,
 * joins an SPS with the PPS right after it when both fit, and leaves the rest to addNal(), which
 * sends a unit whole or in fragments.
 */
#include "sender/h264_packetizer.h"

#include <algorithm>
#include <iterator>

#include "platform/byte_io.h"

namespace sender {
namespace {

// Position of the next 00 00 01 at or after `from`, or `size`.
size_t findStartCode(const uint8_t* d, size_t size, size_t from) {
  // Adding to i instead of subtracting from size keeps inputs shorter than 3 bytes from wrapping
  // around.
  for (size_t i = from; i + 3 <= size; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  }
  return size;
}

}  // namespace

std::vector<NalUnit> splitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  if (data == nullptr) return units;
  size_t sc = findStartCode(data, size, 0);
  while (sc < size) {
    size_t begin = sc + 3;
    // For 00 00 00 01 67 42 00 00 00 01 68, begin is 4 and next is 7; trimming the zero at 6
    // leaves the unit 67 42. With no further start code, next is size, which also ends the loop.
    size_t next = findStartCode(data, size, begin);
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;  // trailing zeros / 4-byte start code
    // Dropping empty units guarantees the header byte that NalUnit::type() reads.
    if (end > begin) units.push_back(NalUnit{data + begin, end - begin});
    sc = next;
  }
  return units;
}

std::vector<uint8_t> normalizeAnnexB(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  for (const NalUnit& n : splitAnnexB(data, size)) {
    out.insert(out.end(), std::begin(h264::kStartCode), std::end(h264::kStartCode));
    out.insert(out.end(), n.data, n.data + n.size);
  }
  return out;
}

bool containsIdr(const uint8_t* data, size_t size) {
  for (const NalUnit& n : splitAnnexB(data, size)) {
    if (n.type() == kNalTypeIdr) return true;
  }
  return false;
}

// The lower bound leaves at least one byte per fragment after the FU-A header, without which the
// loop in addNal() would not advance.
H264Packetizer::H264Packetizer(size_t maxPayload)
    : maxPayload_(std::max<size_t>(maxPayload, kFuAHeaderSize + 1)) {}

void H264Packetizer::addNal(const NalUnit& nal, std::vector<RtpPayload>* out) const {
  if (nal.size <= maxPayload_) {
    RtpPayload p;
    p.bytes.assign(nal.data, nal.data + nal.size);
    out->push_back(std::move(p));
    return;
  }
  const uint8_t indicator =
      static_cast<uint8_t>((nal.data[0] & h264::kNalForbiddenAndNriMask) | kNalTypeFuA);
  const uint8_t type = nal.type();
  // With a limit of 1400 and a 2-byte header, chunk is 1398: a 3000-byte unit has 2999 bytes after
  // its NAL header, sent as 1398, 1398 and 203. A unit that gets here needs at least two
  // fragments, so start and end bits never meet in one.
  const size_t chunk = maxPayload_ - kFuAHeaderSize;
  size_t pos = 1;  // the NAL header travels in the FU indicator and header
  while (pos < nal.size) {
    size_t n = std::min(chunk, nal.size - pos);
    uint8_t fuHeader = type;
    if (pos == 1) fuHeader |= h264::kFuStartBit;
    if (pos + n == nal.size) fuHeader |= h264::kFuEndBit;
    RtpPayload p;
    p.bytes.reserve(kFuAHeaderSize + n);
    p.bytes.push_back(indicator);
    p.bytes.push_back(fuHeader);
    p.bytes.insert(p.bytes.end(), nal.data + pos, nal.data + pos + n);
    out->push_back(std::move(p));
    pos += n;
  }
}

std::vector<RtpPayload> H264Packetizer::packetize(const uint8_t* accessUnit, size_t size) const {
  std::vector<RtpPayload> out;
  std::vector<NalUnit> nals = splitAnnexB(accessUnit, size);
  for (size_t i = 0; i < nals.size(); ++i) {
    const NalUnit& n = nals[i];
    if (n.type() == kNalTypeSps && i + 1 < nals.size() && nals[i + 1].type() == kNalTypePps) {
      const NalUnit& pps = nals[i + 1];
      size_t stapSize = 1 + h264::kStapASizeField + n.size + h264::kStapASizeField + pps.size;
      if (stapSize <= maxPayload_ && n.size <= 0xFFFF && pps.size <= 0xFFFF) {
        RtpPayload p;
        p.bytes.resize(stapSize);
        const uint8_t nri =
            std::max<uint8_t>(n.data[0] & h264::kNalNriMask, pps.data[0] & h264::kNalNriMask);
        platform::ByteWriter w(p.bytes.data(), p.bytes.size());
        w.writeU8(static_cast<uint8_t>(nri | kNalTypeStapA));
        w.writeBe16(static_cast<uint16_t>(n.size));
        w.writeBytes(n.data, n.size);
        w.writeBe16(static_cast<uint16_t>(pps.size));
        w.writeBytes(pps.data, pps.size);
        out.push_back(std::move(p));
        // Skips the PPS, which has just been sent with its SPS.
        ++i;
        continue;
      }
    }
    addNal(n, &out);
  }
  if (!out.empty()) out.back().marker = true;
  return out;
}

}  // namespace sender
