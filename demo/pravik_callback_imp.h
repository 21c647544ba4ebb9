// The demo's four library callbacks. They arrive on the library's IO thread,
// one at a time; buffers are valid only during the call.
#pragma once

#include <stdint.h>

int OnPravikStart(int sessionId, const char* address);
int OnPravikAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp);
int OnPravikVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp);
void OnPravikStop(int sessionId);
