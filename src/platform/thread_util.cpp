#include "platform/thread_util.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {
// Linux limits thread names to 16 bytes including the NUL.
constexpr size_t kOsThreadNameMax = 15;
}  // namespace

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool setCurrentThreadName(const char* name) {
  if (name == nullptr) return false;
  char shortName[kOsThreadNameMax + 1];
  std::strncpy(shortName, name, kOsThreadNameMax);
  shortName[kOsThreadNameMax] = '\0';
  return pthread_setname_np(pthread_self(), shortName) == 0;
}

}  // namespace platform
