// The bounded hand-over of access units from the library's IO thread to a
// cast's decoding thread. When it is full, units are dropped up to the next
// key frame (every unit in between depends on a dropped one); a key frame
// that finds it full replaces what is queued, since nothing before it is
// needed any more. Every unit given up is counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace demo {

struct AccessUnit {
  std::vector<uint8_t> bytes;  // Annex B
  int64_t timestamp = 0;       // microseconds
  bool key = false;            // holds an IDR picture
};

class AuQueue {
 public:
  explicit AuQueue(size_t capacity);

  // False when the unit was dropped.
  bool push(AccessUnit&& unit);
  // Waits for a unit; false once closed and empty.
  bool pop(AccessUnit* out);
  // Wakes the consumer; later pushes are dropped.
  void close();
  uint64_t dropped() const;
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<AccessUnit> units_;
  bool waitForKey_ = false;
  bool closed_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace demo
