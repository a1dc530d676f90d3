#include <windows.h>

#include "platform/mutex.h"

namespace kaltry {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "a slim lock is one word");

SRWLOCK* Srw(void*& word) { return reinterpret_cast<SRWLOCK*>(&word); }

}  // namespace

void MutexLock(Mutex& mutex) { AcquireSRWLockExclusive(Srw(mutex.srw)); }
void MutexUnlock(Mutex& mutex) { ReleaseSRWLockExclusive(Srw(mutex.srw)); }

// Only the holder stores its own id as owner, so another thread's stale
// view of it never matches the reader's id.
void MutexLock(RecursiveMutex& mutex) {
    DWORD me = GetCurrentThreadId();
    if (mutex.owner.load(std::memory_order_relaxed) != me) {
        AcquireSRWLockExclusive(Srw(mutex.srw));
        mutex.owner.store(me, std::memory_order_relaxed);
    }
    ++mutex.depth;
}

bool MutexTryLock(RecursiveMutex& mutex) {
    DWORD me = GetCurrentThreadId();
    if (mutex.owner.load(std::memory_order_relaxed) != me) {
        if (!TryAcquireSRWLockExclusive(Srw(mutex.srw))) return false;
        mutex.owner.store(me, std::memory_order_relaxed);
    }
    ++mutex.depth;
    return true;
}

void MutexUnlock(RecursiveMutex& mutex) {
    if (--mutex.depth > 0) return;
    mutex.owner.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(Srw(mutex.srw));
}

// Thread ids are never 0.
uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(GetCurrentThreadId()); }

}  // namespace kaltry
