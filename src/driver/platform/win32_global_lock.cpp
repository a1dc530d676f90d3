#include <windows.h>

#include "platform/global_lock.h"

namespace kaltry {
namespace {

// Slim reader/writer locks need no set-up: they work from the first call,
// whatever order the library's start-up runs in.
SRWLOCK globalLocks[kGlobalLockCount] = {SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT};

}  // namespace

void GlobalLockEnter(GlobalLockId id) { AcquireSRWLockExclusive(&globalLocks[id]); }

void GlobalLockLeave(GlobalLockId id) { ReleaseSRWLockExclusive(&globalLocks[id]); }

}  // namespace kaltry
