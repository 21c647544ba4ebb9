// Trace-safe copies of received Pravik2 texts.
#pragma once

#include <string>

namespace cm {

// Returns `text` with the value of every "pass" and "pin" member (at any
// depth, however the key is escaped) replaced by ***. Works on any bytes,
// valid JSON or not: after such a key the next value is masked whether or
// not a colon follows, and an unterminated value is masked to the end.
std::string redactPravik2Secrets(const std::string& text);

}  // namespace cm
