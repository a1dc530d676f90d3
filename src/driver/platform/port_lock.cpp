#include "platform/port_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kaltry {
PortLock portLocks[kPortLocks];

// A try succeeds for a free lock and for the holder; only the holder finds
// depth above 0 once it has the mutex.
bool PortLockHeldHere(PortLock& lock) {
    if (!MutexTryLock(lock.mutex)) return false;
    bool held = lock.depth > 0;
    MutexUnlock(lock.mutex);
    return held;
}

bool AnyPortLockHeldHere() {
    for (PortLock& lock : portLocks) {
        if (PortLockHeldHere(lock)) return true;
    }
    return false;
}

#if defined(KALTRY_CHECK_LOCKS)
void AssertPortLockHeld(const PortRecord* port) {
    if (PortLockHeldHere(PortLockOf(port))) return;
    std::fprintf(stderr, "kaltry: port lock of record %p not held\n", static_cast<const void*>(port));
    std::abort();
}
#endif

}  // namespace kaltry
