// The Pellor side of the call interfaces. A Call stands for one Pellor call
// (implemented by the protocol layer's call leg); ICallUser is what the
// Pellor server session calls (implemented by the call manager).
#pragma once

#include <cstdint>
#include <memory>

namespace cm {

struct MediaDesp;
struct UeHostInfo;

// Identifies a Pellor call; traces print it as "[uid:callSeq]".
struct CallID {
  uint32_t uid = 0;      // the user id given to the sender at login
  uint32_t callSeq = 0;  // the sender's own number for the call
};

class Call {
 public:
  virtual ~Call() = default;

  virtual CallID callId() const = 0;
  virtual unsigned channelId() const = 0;
  virtual void setChannelId(unsigned id) = 0;
  // Takes ownership of a heap copy of the sender's description and frees
  // the previous one.
  virtual void setHostInfo(UeHostInfo* host) = 0;
  // Positive setup response carrying the receiver's answer.
  virtual int accept(const MediaDesp& answer) = 0;
  // Negative setup response carrying `code`.
  virtual int reject(int code) = 0;
  // Sends the hangup request and removes the call from its session.
  virtual int hangup() = 0;
  // Asks the sender for a key frame.
  virtual int requestIFrame() = 0;
};

class ICallUser {
 public:
  virtual ~ICallUser() = default;

  virtual void onNewCall(std::shared_ptr<Call> call, const MediaDesp* offer,
                         const UeHostInfo* host) = 0;
  virtual void onConnectCall(std::shared_ptr<Call> call, const MediaDesp* desc) = 0;
  virtual void onCallEnd(std::shared_ptr<Call> call, const long& reason) = 0;
  virtual void onCallUpdate(std::shared_ptr<Call> call, const MediaDesp* desc) = 0;
};

}  // namespace cm
