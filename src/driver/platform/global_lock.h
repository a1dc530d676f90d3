// The driver's few process-wide locks. Each is a leaf: while one is held the
// driver takes no other lock and calls nothing of the host that could call
// back into the driver.
#pragma once

namespace kaltry {

enum GlobalLockId : int {
    kTableLock = 0,      // changes to the port table and the claims on its slots
    kLockUsersLock = 1,  // which record each port lock is bound to, and its users
    kParameterLock = 2,  // the four driver parameters
    kDeferredLock = 3,   // requests put off until their thread holds no port lock
    kTeardownLock = 4,   // closes whose last part waits for the same
    kGlobalLockCount = 5,
};

void GlobalLockEnter(GlobalLockId id);
void GlobalLockLeave(GlobalLockId id);

class GlobalLockGuard {
public:
    explicit GlobalLockGuard(GlobalLockId id) : id_(id) { GlobalLockEnter(id_); }
    ~GlobalLockGuard() { GlobalLockLeave(id_); }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

private:
    GlobalLockId id_;
};

}  // namespace kaltry
