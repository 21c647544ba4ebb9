// A liveness token: work that may run after its owner has gone (an event
// still queued on the IO thread) holds a token() and checks it first. The
// token reads true while the owner exists and false from the owner's
// destruction on. Owner and token holders share one thread.
#pragma once

#include <memory>

namespace cm {

class LivenessFlag {
 public:
  LivenessFlag() = default;
  ~LivenessFlag() { *flag_ = false; }
  LivenessFlag(const LivenessFlag&) = delete;
  LivenessFlag& operator=(const LivenessFlag&) = delete;

  std::shared_ptr<const bool> token() const { return flag_; }

 private:
  std::shared_ptr<bool> flag_ = std::make_shared<bool>(true);
};

}  // namespace cm
