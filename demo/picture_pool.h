// The picture pool of one cast: buffers of packed planar YUV 4:2:0 pictures
// passed from the cast's decoding thread to the display on the main thread.
// At most 32 buffers exist; each grows to the size of the pictures put in it,
// so pictures of any size show. When every buffer is in use, the oldest
// picture still waiting for display is recycled (and counted as dropped).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace demo {

struct YuvFrameBuffer {
  std::vector<uint8_t> data;  // Y, then U, then V, without padding
  size_t size = 0;            // bytes of the picture stored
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

  // A buffer that holds at least `bytes`: a free one, a new one while fewer
  // than 32 exist, else the oldest ready picture (counted as dropped). Null
  // only when all 32 are held outside the pool.
  FrameRef getFree(size_t bytes);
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
