#include "shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace bench {

SharedBlock* mapSharedBlock(const std::string& path, bool create) {
  const int fd = open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (create && ftruncate(fd, sizeof(SharedBlock)) != 0) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  // A new file is all zeros, which is a valid initial state for every field.
  return static_cast<SharedBlock*>(p);
}

void unmapSharedBlock(SharedBlock* block) {
  if (block != nullptr) munmap(block, sizeof(SharedBlock));
}

}  // namespace bench
