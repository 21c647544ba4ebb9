/*
 * Passes buffers round a loop: getFree() hands one out, its holder fills it and gives it to
 * putReady(), popReady() takes it out for display and putFree() brings it back. lock_ guards the
 * two queues and the counters, not the contents of a buffer.
 */
#include "picture_pool.h"

namespace demo {

YuvFrameBuffer::~YuvFrameBuffer() { av_frame_free(&decoded); }

// The AVFrame itself and the bytes in data stay allocated, so that the next picture can reuse
// them.
void YuvFrameBuffer::release() {
  if (decoded != nullptr) av_frame_unref(decoded);
  for (int p = 0; p < 3; ++p) {
    planes[p] = nullptr;
    pitches[p] = 0;
  }
}

PicturePool::PicturePool() {
  for (int i = 0; i < kInitialCount; ++i) free_.push_back(std::make_shared<YuvFrameBuffer>());
  allocated_ = kInitialCount;
}

FrameRef PicturePool::getFree(size_t bytes) {
  FrameRef f;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!free_.empty()) {
      f = std::move(free_.front());
      free_.pop_front();
    } else if (allocated_ < kMaxCount) {
      f = std::make_shared<YuvFrameBuffer>();
      ++allocated_;
    } else {
      // Every buffer is waiting or being filled or shown: give up the
      // oldest waiting picture.
      if (ready_.empty()) return nullptr;
      f = std::move(ready_.front());
      ready_.pop_front();
      ++dropped_;
    }
  }
  // Done after lock_ is let go, so that freeing a picture or growing the bytes does not hold up
  // the other threads.
  f->release();
  if (f->data.size() < bytes) f->data.resize(bytes);
  return f;
}

void PicturePool::putFree(FrameRef frame) {
  if (frame == nullptr) return;
  // Released before it is queued, so a buffer waiting in free_ does not keep a decoder picture.
  frame->release();
  std::lock_guard<std::mutex> g(lock_);
  free_.push_back(std::move(frame));
}

void PicturePool::putReady(FrameRef frame) {
  if (frame == nullptr) return;
  std::lock_guard<std::mutex> g(lock_);
  ready_.push_back(std::move(frame));
}

// The buffer stays queued, so popReady() or getFree() can still take it after this returns.
FrameRef PicturePool::frontReady() const {
  std::lock_guard<std::mutex> g(lock_);
  return ready_.empty() ? nullptr : ready_.front();
}

FrameRef PicturePool::popReady() {
  std::lock_guard<std::mutex> g(lock_);
  if (ready_.empty()) return nullptr;
  FrameRef f = std::move(ready_.front());
  ready_.pop_front();
  return f;
}

void PicturePool::countDropped(uint64_t n) {
  std::lock_guard<std::mutex> g(lock_);
  dropped_ += n;
}

PicturePool::Counters PicturePool::counters() const {
  std::lock_guard<std::mutex> g(lock_);
  Counters c;
  c.allocated = allocated_;
  c.free = static_cast<int>(free_.size());
  c.ready = static_cast<int>(ready_.size());
  c.dropped = dropped_;
  return c;
}

}  // namespace demo
