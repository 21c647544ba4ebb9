// Runs a program (pravik_cast, pravik_demo) as a child process and collects
// its standard output and its standard error, each on its own, on a thread of
// its own, so that the test can act as its peer meanwhile.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // With mergeStderr the child's standard error joins its output.
  bool start(const std::string& program, const std::vector<std::string>& args,
             bool mergeStderr = false);
  // Waits until the output holds `needle`; false on time-out or exit first.
  bool waitForOutput(const std::string& needle, int timeoutMs);
  // Waits for the exit; kills the child after timeoutMs. The exit status, or
  // -1 when it was killed or died of a signal.
  int wait(int timeoutMs);
  std::string output();
  // What the child wrote to its standard error.
  std::string errors();
  // Sends SIGINT, as Ctrl-C would.
  void interrupt();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;     // the child's standard output
  int errFd_ = -1;  // its standard error
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string output_;
  std::string errors_;
  bool eof_ = false;  // both ended
};

// A child run to its end: its exit status (-1 when it could not be started,
// was killed at the time limit or died of a signal), its standard output and
// its standard error.
struct ChildRun {
  int status = -1;
  std::string output;
  std::string errors;
};
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  int timeoutMs = 30000);

// Splits text into lines.
std::vector<std::string> splitLines(const std::string& text);

// The N of "... : N pictures, ..." in pravik_cast's last line; -1 when the
// output holds none.
int picturesSent(const std::string& castOutput);

}  // namespace testing_support
