#include "support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace testing_support {

// The kill comes first because it ends the child's hold on the pipes, which lets the reader
// finish. The descriptors are closed after the join, as the reader polls them until then.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         bool mergeStderr) {
  int p[2];
  int e[2];
  if (pipe(p) != 0) return false;
  if (pipe(e) != 0) {
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, mergeStderr ? p[1] : e[1], 2);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  posix_spawn_file_actions_addclose(&fa, e[0]);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of all, which must stay unchanged until the spawn has
  // returned.
  for (std::string& s : all) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent gives up its write ends as well; while it held one, the reader would not see end of
  // file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  ::close(e[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(p[0]);
    ::close(e[0]);
    return false;
  }
  fd_ = p[0];
  errFd_ = e[0];
  reader_ = std::thread([this] {
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
      // poll ignores an entry whose descriptor is -1, so a stream that has ended no longer wakes
      // the loop while the other is open.
      pollfd fds[2] = {{open[0] ? fd_ : -1, POLLIN, 0}, {open[1] ? errFd_ : -1, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
        std::lock_guard<std::mutex> g(lock_);
        if (n <= 0) {
          open[i] = false;
        } else {
          (i == 0 ? output_ : errors_).append(buf, static_cast<size_t>(n));
        }
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> g(lock_);
    eof_ = true;
    changed_.notify_all();
  });
  return true;
}

bool ChildProcess::waitForOutput(const std::string& needle, int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    // The end of both streams also stops the wait, so the text is searched once more to tell a
    // match from an early exit.
    return output_.find(needle) != std::string::npos || eof_;
  }) && output_.find(needle) != std::string::npos;
}

int ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::unique_lock<std::mutex> g(lock_);  // wakes on output or its end
    changed_.wait_for(g, std::chrono::milliseconds(5));
  }
  // A reaped process number can be reused, so it is forgotten here and a second wait returns -1.
  // After the join, output() and errors() are complete.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::interrupt() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

std::string ChildProcess::output() {
  std::lock_guard<std::mutex> g(lock_);
  return output_;
}

std::string ChildProcess::errors() {
  std::lock_guard<std::mutex> g(lock_);
  return errors_;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  ChildProcess p;
  ChildRun run;
  if (!p.start(program, args)) return run;
  run.status = p.wait(timeoutMs);
  run.output = p.output();
  run.errors = p.errors();
  return run;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Empty lines are kept but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int picturesSent(const std::string& castOutput) {
  const size_t at = castOutput.find(" pictures, ");
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(castOutput[start - 1]))) --start;
  return std::atoi(castOutput.c_str() + start);
}

}  // namespace testing_support
