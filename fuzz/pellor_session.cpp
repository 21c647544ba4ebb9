// A Pellor server session driven by any bytes: a connection over one end of
// a socket pair (the fuzzer drains the other end), a call user that answers
// like the call manager (accept, or reject and end), and timers fired when
// the input says so. Whatever the sender sends, every call the call user
// accepted is ended once the session closes, and nothing crashes or leaks.
//
// Input: byte 0 = options (bit 0: refuse call-ins; bits 1-3: read size
// class; bit 4: the call user hangs up every accepted call once; bit 5: it
// asks for a key frame), byte 1 = when to fire the timers (every n-th read),
// then the byte stream the sender sends.
#include "pellor/pellor_session.h"

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "call/call.h"
#include "call/media_desp.h"
#include "core/library_settings.h"
#include "core/tcp_connection.h"
#include "core/timer_scheduler.h"
#include "pellor/pellor_session_manager.h"
#include "platform/socket_util.h"

namespace {

class HandTimers : public cm::ITimerScheduler {
 public:
  int scheduleTimer(ACE_Event_Handler* h, const void* arg, const ACE_Time_Value&, bool) override {
    timers_[next_] = {h, arg};
    return next_++;
  }
  int cancelTimer(int id) override { return timers_.erase(id) != 0 ? 0 : -1; }
  // Fires the timers pending now, one by one; a timer cancelled by an
  // earlier one's handler does not fire (as in the reactor).
  void fireAll() {
    std::vector<int> ids;
    for (const auto& t : timers_) ids.push_back(t.first);
    for (int id : ids) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      const Timer t = it->second;
      timers_.erase(it);
      t.handler->handle_timeout(ACE_Time_Value::zero, t.arg);
    }
  }

 private:
  struct Timer {
    ACE_Event_Handler* handler;
    const void* arg;
  };
  std::map<int, Timer> timers_;
  int next_ = 1;
};

// Keeps accepted calls by channel id, as the call manager does.
class AnsweringCallUser : public cm::ICallUser {
 public:
  bool refuse = false;
  bool hangupOnce = false;
  bool askKeyFrame = false;
  std::map<unsigned, std::shared_ptr<cm::Call>> calls;

  void onNewCall(std::shared_ptr<cm::Call> call, const cm::MediaDesp* offer,
                 const cm::UeHostInfo* host) override {
    if (offer == nullptr || host == nullptr) std::abort();
    const unsigned id = ++channels_;
    call->setChannelId(id);
    if (refuse) {
      call->reject(-14);
      onCallEnd(call, -1);
      return;
    }
    call->setHostInfo(new cm::UeHostInfo(*host));
    calls[id] = call;
    call->accept(*offer);
    if (askKeyFrame) call->requestIFrame();
  }
  void onConnectCall(std::shared_ptr<cm::Call> call, const cm::MediaDesp* desc) override {
    if (desc == nullptr || !call) std::abort();
    if (hangupOnce && calls.count(call->channelId()) != 0) {
      hangupOnce = false;
      call->hangup();
      onCallEnd(call, 2);
    }
  }
  void onCallEnd(std::shared_ptr<cm::Call> call, const long&) override {
    calls.erase(call->channelId());
  }
  void onCallUpdate(std::shared_ptr<cm::Call> call, const cm::MediaDesp* desc) override {
    if (desc == nullptr || !call) std::abort();
  }

 private:
  unsigned channels_ = 0;
};

void drain(int fd) {
  uint8_t buf[65536];
  while (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t options = data[0];
  const unsigned fireEvery = data[1] == 0 ? 0 : data[1] % 16 + 1;
  const size_t readSizes[8] = {1, 7, 28, 100, 512, 1936, 4096, 65536};
  const size_t readSize = readSizes[(options >> 1) & 7];
  const uint8_t* stream = data + 2;
  const size_t length = size - 2;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int big = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  platform::setNonBlocking(fds[0]);

  HandTimers timers;
  AnsweringCallUser user;
  user.refuse = (options & 1) != 0;
  user.hangupOnce = (options & 0x10) != 0;
  user.askKeyFrame = (options & 0x20) != 0;
  cm::LibrarySettings settings;
  if (options & 0x40) settings.setOption("auth_code", "k");
  {
    cm::PellorSessionManager manager;
    manager.setCallUser(&user);
    manager.setSettings(&settings);
    manager.setTimerScheduler(&timers);
    auto* connection = new cm::TcpConnection(nullptr, nullptr);
    connection->peer().set_handle(fds[0]);  // closed with the connection
    manager.onNewConnection(connection);
    std::shared_ptr<cm::PellorSession> session = manager.sessionList().front();

    size_t offset = 0;
    unsigned reads = 0;
    while (offset < length && session->isOpen()) {
      const size_t n = length - offset < readSize ? length - offset : readSize;
      session->onData(reinterpret_cast<const char*>(stream + offset), static_cast<int>(n));
      offset += n;
      drain(fds[1]);
      if (fireEvery != 0 && ++reads % fireEvery == 0) timers.fireAll();
    }
    manager.closeAllSessions();
    // Every call is over once its session has closed.
    if (!user.calls.empty()) std::abort();
    if (!session->callMap().empty()) std::abort();
  }
  ::close(fds[1]);
  return 0;
}
