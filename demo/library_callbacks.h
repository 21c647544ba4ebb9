// The player's library callbacks (the four media ones and the pointer's). They arrive on the
// library's IO thread, one at a time, and return quickly: they copy what they keep and hand it to
// the cast's player (PlayerRegistry).
#pragma once

#include <stdint.h>

int OnPravikStart(int sessionId, const char* address);
int OnPravikAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp);
int OnPravikVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp);
void OnPravikStop(int sessionId);
void OnPravikCursorPosition(int sessionId, int x, int y);
void OnPravikCursorImage(int sessionId, const uint8_t* image, int length);
void OnPravikCursorHidden(int sessionId);
