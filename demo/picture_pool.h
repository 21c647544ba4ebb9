// The picture pool of one cast: YUV 4:2:0 pictures passed from the cast's
// decoding thread to the display on the main thread. A picture the decoder
// gave as 4:2:0 is held by reference (the decoder's own planes, no copy);
// one converted from another format lives in the buffer's own bytes, which
// grow to the size of the pictures put there, so pictures of any size show.
// At most 32 buffers exist. When every buffer is in use, the oldest picture
// still waiting for display is recycled (and counted as dropped).
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace demo {

struct YuvFrameBuffer {
  YuvFrameBuffer() = default;
  ~YuvFrameBuffer();
  YuvFrameBuffer(const YuvFrameBuffer&) = delete;
  YuvFrameBuffer& operator=(const YuvFrameBuffer&) = delete;
  // Lets go of the decoder's picture (its buffer goes back to the decoder)
  // and forgets the planes.
  void release();

  // Y, U and V (U and V of half the width and height, rounded up) and the
  // bytes from one row of each to the next: valid until release().
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int pitches[3] = {0, 0, 0};
  AVFrame* decoded = nullptr;  // holds the decoder's picture the planes are in
  std::vector<uint8_t> data;   // or a converted picture: Y, U, V, packed
  int width = 0;
  int height = 0;
  int64_t timestamp = 0;  // microseconds, as delivered with the access unit
};
using FrameRef = std::shared_ptr<YuvFrameBuffer>;

class PicturePool {
 public:
  static constexpr int kInitialCount = 3;
  static constexpr int kMaxCount = 32;

  struct Counters {
    int allocated = 0;
    int free = 0;
    int ready = 0;
    uint64_t dropped = 0;  // ready pictures recycled before they were shown
  };

  PicturePool();

  // A released buffer whose bytes hold at least `bytes` (0 for a picture
  // held by reference): a free one, a new one while fewer than 32 exist,
  // else the oldest ready picture (counted as dropped). Null only when all
  // 32 are held outside the pool.
  FrameRef getFree(size_t bytes);
  // Releases the picture in it and keeps the buffer for the next one.
  void putFree(FrameRef frame);
  // Queues a filled picture for display, oldest first.
  void putReady(FrameRef frame);
  // The oldest ready picture, or null.
  FrameRef popReady();
  // The oldest ready picture left in the queue, or null.
  FrameRef frontReady() const;
  // Counts a picture that was taken from the ready queue but not shown.
  void countDropped(uint64_t n = 1);
  Counters counters() const;

 private:
  mutable std::mutex lock_;
  std::deque<FrameRef> ready_;
  std::deque<FrameRef> free_;
  int allocated_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace demo
