// A lock whose wait is bounded, made of a mutex, a flag and a condition
// variable. The mutex is held only while the flag changes, never while its
// owner works, so it never sits beneath a port lock of the driver; valgrind's
// thread checkers follow its hand-over (std::timed_mutex's timed wait is a
// call that helgrind 3.19 does not intercept).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kaltry::soak {

class BoundedLock {
public:
    // False when the lock was not free within the bound.
    bool LockFor(int ms) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!free_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    bool TryLock() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    void Unlock() {
        std::lock_guard<std::mutex> hold(mutex_);
        held_ = false;
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

// Holds a BoundedLock from a successful LockFor or TryLock to its end.
class BoundedHold {
public:
    BoundedHold() = default;
    BoundedHold(const BoundedHold&) = delete;
    BoundedHold& operator=(const BoundedHold&) = delete;
    ~BoundedHold() { Release(); }
    bool LockFor(BoundedLock* lock, int ms) { return Keep(lock, lock->LockFor(ms)); }
    bool TryLock(BoundedLock* lock) { return Keep(lock, lock->TryLock()); }
    bool Owns() const { return lock_ != nullptr; }
    void Release() {
        if (lock_ != nullptr) lock_->Unlock();
        lock_ = nullptr;
    }

private:
    bool Keep(BoundedLock* lock, bool taken) {
        Release();
        if (taken) lock_ = lock;
        return taken;
    }
    BoundedLock* lock_ = nullptr;
};

}  // namespace kaltry::soak
