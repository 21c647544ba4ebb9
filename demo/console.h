// The player's console: its own lines to standard output, errors to
// standard error. How many lines show is set by the log level: errors
// always, warnings from "warning", informational lines (start-up, casts
// started and ended) from "info", the details from "debug".
#pragma once

namespace demo {

// 0 error, 1 warning, 2 info, 3 debug (LogLevel's values).
void setConsoleLevel(int level);
int consoleLevel();
// Kept for the callers that ask whether anything but errors shows.
void setQuiet(bool quiet);
bool quiet();
// One line to standard output from level info on; a line feed is added.
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line to standard output at level debug.
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "pravik_demo: warning: <text>" to standard error from level warning on.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "pravik_demo: <text>" to standard error; a line feed is added.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line to standard output whatever the level (start-up line, --stats).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace demo
