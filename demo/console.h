// The player's console: informational lines to standard output (silenced by
// --quiet), errors to standard error (always).
#pragma once

namespace demo {

void setQuiet(bool quiet);
bool quiet();
// One line to standard output unless quiet; a line feed is added.
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "pravik_demo: <text>" to standard error; a line feed is added.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line to standard output whatever --quiet says (start-up line, --stats).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace demo
