// What a media session is given by whoever builds it (the server, or a
// test): the IO machinery, the jitter buffer's size and the application's
// callbacks. A null member means
// the session has none: without UDP sessions or an IO thread the set-ups
// that need them fail, without timers the jitter buffer stays off, without a
// tick source the system tick count is read.
#pragma once

#include <cstdint>

#include "core/library_settings.h"
#include "core/timer_scheduler.h"
#include "platform/tick_clock.h"
#include "pravik/pravik_defaults.h"

namespace cm {

class CallbackRegistry;
class IOThread;
class UdpSessionManager;

struct MediaSessionEnv {
  UdpSessionManager* udpSessions = nullptr;
  IOThread* ioThread = nullptr;
  ITimerScheduler* timers = nullptr;
  platform::TickSource* ticks = nullptr;
  // The most audio the jitter buffer holds.
  int32_t jitterBufferMs = PRAVIK_DEFAULT_JITTER_BUFFER_MS;
  // Read when the session is built ("video_after_loss"); null: the defaults.
  const LibrarySettings* settings = nullptr;
  // The application's callbacks (null: nobody is called).
  const CallbackRegistry* callbacks = nullptr;
};

}  // namespace cm
