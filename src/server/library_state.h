// The library's process-wide state: what outlives a server run. It holds
// the library settings (PravikSetOption), the jitter buffer's size, the
// tick source everything timed reads and the pointer callbacks
// (PravikSetCursorCallbacks). Created on first use, never destroyed. It is
// the server layer's: the server hands each component below what that
// component needs.
#pragma once

#include <cstdint>

#include "core/callback_registry.h"
#include "core/library_settings.h"
#include "platform/tick_clock.h"
#include "pravik/pravik_defaults.h"

namespace cm {

class LibraryState {
 public:
  static LibraryState& instance();

  LibrarySettings settings;
  int32_t jitterBufferMs = PRAVIK_DEFAULT_JITTER_BUFFER_MS;
  // The clock of the jitter buffer, key-frame rate limit and heartbeats.
  platform::TickSource* tickSource = &platform::systemTickSource();
  CursorCallbacks cursorCallbacks;

 private:
  LibraryState() = default;
};

}  // namespace cm
