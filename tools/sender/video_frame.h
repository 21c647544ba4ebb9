// A planar YUV 4:2:0 picture owned by the sender (even width and height).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sender {

struct YuvFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;  // width x height
  std::vector<uint8_t> u;  // width/2 x height/2
  std::vector<uint8_t> v;  // width/2 x height/2

  void allocate(int w, int h) {
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * h, 16);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    v.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
  }
};

}  // namespace sender
