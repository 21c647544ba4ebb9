#include "platform/thread_util.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {
// Linux limits thread names to 16 bytes including the NUL.
constexpr size_t kOsThreadNameMax = 15;

// The kernel's struct sched_attr, first version (48 bytes); declared here as
// <linux/sched/types.h> clashes with <sched.h> on older headers.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // time-sharing policies: the slice, in ns
  uint64_t deadline;
  uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48, "sched_attr, first version");

bool readSchedAttr(SchedAttr* attr) {
  *attr = SchedAttr{};
  return syscall(SYS_sched_getattr, 0, attr, sizeof *attr, 0) == 0;
}
}  // namespace

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool setCurrentThreadName(const char* name) {
  if (name == nullptr) return false;
  char shortName[kOsThreadNameMax + 1];
  std::strncpy(shortName, name, kOsThreadNameMax);
  shortName[kOsThreadNameMax] = '\0';
  return pthread_setname_np(pthread_self(), shortName) == 0;
}

bool requestSchedulerSlice(uint32_t sliceUs) {
  SchedAttr attr;
  if (!readSchedAttr(&attr)) return false;
  if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return false;
  attr.size = sizeof attr;
  attr.flags = 0;
  attr.runtime = static_cast<uint64_t>(sliceUs) * 1000u;
  attr.deadline = 0;
  attr.period = 0;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

uint32_t currentSchedulerSliceUs() {
  SchedAttr attr;
  if (!readSchedAttr(&attr)) return 0;
  return static_cast<uint32_t>(attr.runtime / 1000u);
}

}  // namespace platform
