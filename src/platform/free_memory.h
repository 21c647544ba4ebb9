// Handing freed heap memory back to the system.
#pragma once

namespace platform {

// Returns the free pages of every allocator arena to the system (glibc
// keeps memory freed by many small objects, in the arena of the thread that
// freed it, until asked). Costs a walk over the free lists: for after a
// burst, not for every free.
void returnFreeMemory();

}  // namespace platform
