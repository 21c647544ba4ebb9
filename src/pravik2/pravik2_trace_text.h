// Trace-safe copies of received Pravik2 texts.
#pragma once

#include <string>

namespace cm {

// Returns `text` with the value of every "pass" and "pin" member (at any
// depth, however the key is escaped) replaced by ***. Works on any bytes,
// valid JSON or not: after such a key the next value is masked whether or
// not a colon follows, and an unterminated value is masked to the end.
// The value of every "tokon" member is shortened the same way as
// shownToken() does: a string keeps only its last 4 characters.
std::string redactPravik2Secrets(const std::string& text);

// A login token as trace lines show it: "***" and its last 4 characters
// ("***" alone for a token of 4 characters or fewer).
std::string shownToken(const std::string& token);

}  // namespace cm
