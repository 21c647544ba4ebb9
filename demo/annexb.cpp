#include "annexb.h"

#include <functional>

namespace demo {

namespace {

constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Calls fn(type, begin, end) for every NAL unit after a 3- or 4-byte start code.
void forEachNal(const uint8_t* d, size_t n,
                const std::function<void(int, const uint8_t*, const uint8_t*)>& fn) {
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t k = from; k + 2 < n; ++k) {
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) return k;
    }
    return n;
  };
  i = nextStart(0);
  while (i < n) {
    const size_t begin = i + 3;
    size_t next = nextStart(begin);
    size_t end = next;
    // A zero before the next start code belongs to a four-byte start code.
    while (end > begin && next < n && d[end - 1] == 0) --end;
    if (begin < n) fn(d[begin] & 0x1F, d + begin, d + end);
    i = next;
  }
}

}  // namespace

bool hasIdrSlice(const uint8_t* data, size_t length) {
  bool idr = false;
  forEachNal(data, length, [&](int type, const uint8_t*, const uint8_t*) {
    if (type == kNalIdr) idr = true;
  });
  return idr;
}

std::vector<uint8_t> parameterSets(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  forEachNal(data, length, [&](int type, const uint8_t* b, const uint8_t* e) {
    if (type != kNalSps && type != kNalPps) return;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), b, e);
  });
  return out;
}

}  // namespace demo
