// Runs pravik_cast as a child process and collects its standard output on a
// thread of its own, so a test can act as the receiver meanwhile.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_tools {

class CastProcess {
 public:
  CastProcess() = default;
  ~CastProcess();  // kills a child still running
  CastProcess(const CastProcess&) = delete;
  CastProcess& operator=(const CastProcess&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& args);
  // Waits until the output holds `needle`; false on time-out or exit first.
  bool waitForOutput(const std::string& needle, int timeoutMs);
  // Waits for the exit; kills the child after timeoutMs. The exit status, or
  // -1 when it was killed or died of a signal.
  int wait(int timeoutMs);
  std::string output();
  // Sends SIGINT, as Ctrl-C would.
  void interrupt();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string output_;
  bool eof_ = false;
};

// Splits text into lines.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace testing_tools
