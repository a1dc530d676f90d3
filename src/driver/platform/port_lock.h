// The port lock: one recursive lock per record, taken from a fixed table by
// the record's address.
//
// The lock follows the record, not its slot: a record closed and opened
// again, in any slot, keeps its lock, so every thread that holds or waits
// for it still shares one. Two records may share a lock; a thread that holds
// it for one enters it again for the other. The table lives in the driver,
// never in the host's record: nothing is written into a record's memory
// once the host has it back.
//
// A thread that holds a port lock never waits for another one
// (PortLockTryEnter); docs/locking.md says why no two ports can then wait
// for each other.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/mutex.h"
#include "platform/port_lock_index.h"

namespace kaltry {

struct PortLock {
    RecursiveMutex mutex;
    int depth = 0;  // levels the holder has entered: read and written under the mutex only
};

extern PortLock portLocks[kPortLocks];

inline PortLock& PortLockOf(const PortRecord* port) { return portLocks[PortLockIndex(port)]; }

// Waits until the lock is free, unless the calling thread holds it already.
inline void PortLockEnter(PortLock& lock) {
    MutexLock(lock.mutex);
    ++lock.depth;
}

// Enters without waiting: false when another thread holds the lock.
inline bool PortLockTryEnter(PortLock& lock) {
    if (!MutexTryLock(lock.mutex)) return false;
    ++lock.depth;
    return true;
}

inline void PortLockLeave(PortLock& lock) {
    --lock.depth;
    MutexUnlock(lock.mutex);
}

// Whether the calling thread holds the lock, and whether it holds any port
// lock at all. They look at the locks themselves, by trying them (the
// driver keeps nothing per thread): for the rare ways only (a lock found
// taken, work put off, a close).
bool PortLockHeldHere(PortLock& lock);
bool AnyPortLockHeldHere();

// In the debug and sanitizer builds, stops the process when the calling
// thread does not hold the lock; a routine that assumes it says so.
#if defined(KALTRY_CHECK_LOCKS)
void AssertPortLockHeld(const PortRecord* port);
#else
inline void AssertPortLockHeld(const PortRecord*) {}
#endif

}  // namespace kaltry
