#include "entry/deferred.h"

#include <cstdint>

#include "entry/dispatch.h"
#include "platform/global_lock.h"
#include "platform/lock.h"
#include "platform/lock_users.h"
#include "port/teardown.h"

namespace kaltry {
namespace {

// Far more than a completion pass puts off in practice.
constexpr int kDeferredLimit = 128;

struct Deferred {
    uintptr_t thread;  // 0: the entry is free
    uint32_t order;
    RequestBlock* request;
};

Deferred deferred[kDeferredLimit];
int deferredCount = 0;
uint32_t nextOrder = 0;

// The oldest request this thread put off, taken out; null when none.
RequestBlock* TakeOldest(uintptr_t thread) {
    GlobalLockGuard guard(kDeferredLock);
    if (deferredCount == 0) return nullptr;
    Deferred* oldest = nullptr;
    for (Deferred& entry : deferred) {
        if (entry.thread == thread && (oldest == nullptr || entry.order - oldest->order > 0x80000000u)) {
            oldest = &entry;
        }
    }
    if (oldest == nullptr) return nullptr;
    RequestBlock* request = oldest->request;
    *oldest = Deferred{0, 0, nullptr};
    --deferredCount;
    return request;
}

// Installed once: the lock layer calls it each time a thread leaves its
// last port lock.
struct HookInstaller {
    HookInstaller() { SetAllPortLocksLeftHook(&RunDeferredRequests); }
} hookInstaller;

}  // namespace

bool DeferRequest(RequestBlock* request) {
    uintptr_t thread = CurrentThreadTag();
    GlobalLockGuard guard(kDeferredLock);
    for (Deferred& entry : deferred) {
        if (entry.thread == 0) {
            entry = Deferred{thread, nextOrder++, request};
            ++deferredCount;
            return true;
        }
    }
    return false;
}

// A request carried out here may itself complete requests whose routines
// put off more; they are taken in turn, oldest first.
void RunDeferredRequests() {
    // Closes made under the lock are finished first: their slots come free.
    RunPendingTeardowns();
    uintptr_t thread = CurrentThreadTag();
    while (RequestBlock* request = TakeOldest(thread)) DispatchDeferred(request);
}

}  // namespace kaltry
