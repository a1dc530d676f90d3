// The driver's mutexes, ready before any code runs (constant-initialised)
// and never set up or torn down, so that a lock is usable whatever order the
// library's start-up runs in. The driver keeps no storage per thread.
#pragma once

#include <atomic>
#include <cstdint>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kaltry {

#if defined(_WIN32)
// Slim reader/writer locks, taken exclusively; SRWLOCK_INIT is all zeros.
struct Mutex {
    void* srw = nullptr;
};
// A slim lock made recursive by its holder's thread id.
struct RecursiveMutex {
    void* srw = nullptr;
    std::atomic<uint32_t> owner{0};
    int depth = 0;
};
#else
struct Mutex {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
struct RecursiveMutex {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};
#endif

// The holder of a recursive mutex enters it again; TryLock never waits
// (false when another thread holds it).
#if defined(_WIN32)
void MutexLock(Mutex& mutex);
void MutexUnlock(Mutex& mutex);
void MutexLock(RecursiveMutex& mutex);
bool MutexTryLock(RecursiveMutex& mutex);
void MutexUnlock(RecursiveMutex& mutex);
#else
inline void MutexLock(Mutex& mutex) { pthread_mutex_lock(&mutex.mutex); }
inline void MutexUnlock(Mutex& mutex) { pthread_mutex_unlock(&mutex.mutex); }
inline void MutexLock(RecursiveMutex& mutex) { pthread_mutex_lock(&mutex.mutex); }
inline bool MutexTryLock(RecursiveMutex& mutex) { return pthread_mutex_trylock(&mutex.mutex) == 0; }
inline void MutexUnlock(RecursiveMutex& mutex) { pthread_mutex_unlock(&mutex.mutex); }
#endif

// A nonzero value that names the calling thread.
uintptr_t CurrentThreadTag();

class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { MutexLock(mutex_); }
    ~MutexGuard() { MutexUnlock(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace kaltry
