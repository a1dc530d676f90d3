#include "port/teardown.h"

#include "host/region.h"
#include "host/service.h"
#include "host/status.h"
#include "platform/global_lock.h"
#include "platform/lock.h"
#include "platform/lock_users.h"
#include "port/port_table.h"

namespace kaltry {
namespace {

// A thread closes at most a few ports from inside one completion pass.
constexpr int kPendingLimit = 64;

struct Pending {
    uintptr_t thread;  // 0: free
    PortTeardown teardown;
};

Pending pending[kPendingLimit];
int pendingCount = 0;
// The entries of this thread: only this thread adds or takes them.
KALTRY_THREAD_LOCAL int pendingHere = 0;

void Run(const PortTeardown& teardown, bool releaseSlot) {
    if (teardown.transmitTimer != kNoTimer) DeleteTimer(teardown.transmitTimer);
    if (teardown.pollTimer != kNoTimer) DeleteTimer(teardown.pollTimer);
    if (teardown.responseTimer != kNoTimer) DeleteTimer(teardown.responseTimer);
    // Also when polled receive kept a routine from being installed.
    if (teardown.removeReceiver) ChannelSetReceiver(teardown.channel, nullptr, teardown.slot, KALTRY_RECEIVER_MODE);
    if (releaseSlot) ReleaseClaim(teardown.slot);
}

bool TakePending(uintptr_t thread, PortTeardown* teardown) {
    GlobalLockGuard guard(kTeardownLock);
    if (pendingCount == 0) return false;
    for (Pending& entry : pending) {
        if (entry.thread != thread) continue;
        *teardown = entry.teardown;
        entry.thread = 0;
        --pendingCount;
        --pendingHere;
        return true;
    }
    return false;
}

}  // namespace

void TearDownPort(const PortTeardown& teardown, bool lockStillHeld) {
    if (lockStillHeld) {
        GlobalLockGuard guard(kTeardownLock);
        for (Pending& entry : pending) {
            if (entry.thread != 0) continue;
            entry.thread = CurrentThreadTag();
            entry.teardown = teardown;
            ++pendingCount;
            ++pendingHere;
            NoteWorkAfterLocks();
            return;
        }
        // No room: torn down at once, as under the lock.
        Run(teardown, false);
        return;
    }
    Run(teardown, true);
}

void RunPendingTeardowns() {
    // Nearly always this thread closed nothing under a lock.
    if (pendingHere == 0) return;
    uintptr_t thread = CurrentThreadTag();
    PortTeardown teardown;
    while (TakePending(thread, &teardown)) Run(teardown, false);
}

void KeepReceiverOf(ChannelHandle channel) {
    GlobalLockGuard guard(kTeardownLock);
    for (Pending& entry : pending) {
        if (entry.thread != 0 && entry.teardown.channel == channel) entry.teardown.removeReceiver = false;
    }
}

}  // namespace kaltry
