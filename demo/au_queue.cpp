/*
 * Passes access units between threads under one mutex, with a condition variable to wake the
 * consumer. A push decides on dropping before it queues, and closing still lets pops drain what is
 * left.
 */
#include "au_queue.h"

namespace demo {

AuQueue::AuQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool AuQueue::push(AccessUnit&& unit) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) {
      ++dropped_;
      return false;
    }
    // With a capacity of 3 and three units queued, a key frame drops those three and is queued
    // alone.
    if (unit.key) {
      if (units_.size() >= capacity_) {
        dropped_ += units_.size();
        units_.clear();
      }
      waitForKey_ = false;
    } else if (waitForKey_ || units_.size() >= capacity_) {
      waitForKey_ = true;
      ++dropped_;
      return false;
    }
    // The unit is moved only here, so a refused one stays intact with the caller.
    units_.push_back(std::move(unit));
  }
  ready_.notify_one();
  return true;
}

bool AuQueue::pop(AccessUnit* out) {
  std::unique_lock<std::mutex> g(lock_);
  ready_.wait(g, [this] { return closed_ || !units_.empty(); });
  if (units_.empty()) return false;
  *out = std::move(units_.front());
  units_.pop_front();
  return true;
}

void AuQueue::close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

uint64_t AuQueue::dropped() const {
  std::lock_guard<std::mutex> g(lock_);
  return dropped_;
}

size_t AuQueue::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return units_.size();
}

}  // namespace demo
