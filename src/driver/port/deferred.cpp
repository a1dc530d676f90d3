#include "port/deferred.h"

#include <atomic>
#include <cstdint>

#include "platform/global_lock.h"
#include "platform/lock.h"
#include "platform/lock_users.h"
#include "entry/complete.h"
#include "host/status.h"
#include "port/open_port_guard.h"
#include "port/teardown.h"
#include "port/units.h"

namespace kaltry {
namespace {

// Far more than a completion pass puts off in practice.
constexpr int kDeferredLimit = 128;

struct Deferred {
    uintptr_t thread;  // 0: the entry is free
    uint32_t order;
    RequestBlock* request;
    int16_t port;  // the request's port, read while the request was the driver's
};

Deferred deferred[kDeferredLimit];
// The entries in use. Changed only under the deferred lock, and only by
// read-modify-write steps; read without it to learn, at no cost, that
// nothing at all is put off. A thread that put a request off changed it
// itself, so it never reads 0 while that request is still in the list.
std::atomic<int> deferredCount{0};
uint32_t nextOrder = 0;

// Whether this thread is carrying out what it put off: when its hook runs
// again meanwhile (it takes and leaves port locks), it leaves the rest to
// the loop already at work.
KALTRY_THREAD_LOCAL bool draining = false;

// The oldest request this thread put off, left in the list; null when none.
// Deferred lock held.
Deferred* Oldest(uintptr_t thread) {
    if (deferredCount == 0) return nullptr;
    Deferred* oldest = nullptr;
    for (Deferred& entry : deferred) {
        if (entry.thread == thread && (oldest == nullptr || entry.order - oldest->order > 0x80000000u)) {
            oldest = &entry;
        }
    }
    return oldest;
}

// Once the list lock is left, a cancel on another thread may hand the
// request back to the host: its port is taken from the entry, not from it.
RequestBlock* PeekOldest(uintptr_t thread, int16_t* port) {
    GlobalLockGuard guard(kDeferredLock);
    Deferred* oldest = Oldest(thread);
    if (oldest == nullptr) return nullptr;
    *port = oldest->port;
    return oldest->request;
}

// Deferred lock held.
void Free(Deferred& entry) {
    entry = Deferred{0, 0, nullptr, 0};
    deferredCount.fetch_sub(1);
}

bool IsAdmission(int8_t kind) { return kind == kKindUnitProbe || IsAdmittedKind(kind); }

// Carries out a request that was put off: the entry's dispatcher, which
// installs itself (the ports lie beneath the entry).
int32_t (*deferredDispatcher)(RequestBlock* request) = nullptr;

// Installed once: the lock layer calls it when a thread that put work off
// (a request here, a close's last part in port/teardown.h) leaves its last
// port lock.
struct HookInstaller {
    HookInstaller() { SetAllPortLocksLeftHook(&RunDeferredRequests); }
} hookInstaller;

}  // namespace

void SetDeferredDispatcher(int32_t (*dispatcher)(RequestBlock* request)) { deferredDispatcher = dispatcher; }

bool DeferRequest(RequestBlock* request) {
    uintptr_t thread = CurrentThreadTag();
    GlobalLockGuard guard(kDeferredLock);
    for (Deferred& entry : deferred) {
        if (entry.thread == 0) {
            entry = Deferred{thread, nextOrder++, request, request->port};
            deferredCount.fetch_add(1);
            NoteWorkAfterLocks();
            return true;
        }
    }
    return false;
}

bool TakeBackDeferred(RequestBlock* request) {
    GlobalLockGuard guard(kDeferredLock);
    if (deferredCount == 0) return false;
    for (Deferred& entry : deferred) {
        if (entry.thread != 0 && entry.request == request) {
            Free(entry);
            return true;
        }
    }
    return false;
}

void ReleaseDeferredFor(int16_t port) {
    GlobalLockGuard guard(kDeferredLock);
    if (deferredCount == 0) return;
    for (Deferred& entry : deferred) {
        if (entry.thread == 0 || entry.port != port || !IsAdmission(entry.request->kind)) continue;
        RequestBlock* request = entry.request;
        Free(entry);
        request->hostError = kHostErrorReleased;
        request->busy = 0;
    }
}

// A request carried out here may itself complete requests whose routines
// put off more; they are taken in turn, oldest first. Each leaves the list
// only once its port's lock is held: a cancel, flush or removal, which take
// that lock, finds it either here or in the port's queues.
void RunDeferredRequests() {
    // Closes made under the lock are finished first: their slots come free.
    RunPendingTeardowns();
    // Nearly always nothing at all was put off: no list to look at.
    if (deferredCount.load() == 0 || draining) return;
    draining = true;
    uintptr_t thread = CurrentThreadTag();
    int16_t port = 0;
    while (RequestBlock* request = PeekOldest(thread, &port)) {
        OpenPortGuard guard(port);
        if (!TakeBackDeferred(request)) continue;  // taken back meanwhile
        if (guard.port() == nullptr) {
            CompleteAsBadPort(request);
            continue;
        }
        if (deferredDispatcher != nullptr) deferredDispatcher(request);
    }
    draining = false;
}

}  // namespace kaltry
