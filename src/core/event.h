// Work posted to the IO thread from any thread. A successful postEvent hands
// ownership to the IO thread, which calls execute() and then release().
#pragma once

namespace cm {

class IEvent {
 public:
  virtual int execute() = 0;
  virtual void release() { delete this; }
  virtual ~IEvent() = default;
};

}  // namespace cm
