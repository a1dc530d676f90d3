#include "platform/lock_users.h"

#include <thread>

#include "platform/global_lock.h"
#include "platform/lock.h"

namespace kaltry {
namespace {

struct LockCell {
    PortRecord* record;  // bound record, or null
    int users;           // threads that hold the lock or wait for it
    bool ready;          // set up by the platform layer
    uintptr_t owner;     // the thread that holds the lock, or 0
    int depth;           // how many times the owner has entered it
};

LockCell cells[kLockCells];
void (*allLocksLeftHook)() = nullptr;

// The cell bound to port, else an idle one: an unbound cell first, so that
// the records of open ports keep theirs. -1 when every cell is in use by
// other records. Users lock held.
int CellFor(const PortRecord* port) {
    int idle = -1;
    for (int i = 0; i < kLockCells; ++i) {
        if (cells[i].record == port) return i;
        if (cells[i].users == 0 && (idle < 0 || (cells[i].record == nullptr && cells[idle].record != nullptr))) {
            idle = i;
        }
    }
    return idle;
}

// Users lock held.
bool HoldsAny(uintptr_t thread) {
    for (const LockCell& cell : cells) {
        if (cell.owner == thread) return true;
    }
    return false;
}

}  // namespace

int BindLockCell(PortRecord* port, void (*setUp)(int cell)) {
    for (;;) {
        {
            GlobalLockGuard guard(kLockUsersLock);
            int cell = CellFor(port);
            if (cell >= 0) {
                LockCell& bound = cells[cell];
                if (!bound.ready) {
                    setUp(cell);
                    bound.ready = true;
                }
                bound.record = port;
                ++bound.users;
                return cell;
            }
        }
        // More records in use at once than there are cells: wait until a
        // thread leaves one.
        std::this_thread::yield();
    }
}

void NoteLockHeld(int cell) {
    GlobalLockGuard guard(kLockUsersLock);
    cells[cell].owner = CurrentThreadTag();
    ++cells[cell].depth;
}

void NoteLockLeaving(int cell) {
    GlobalLockGuard guard(kLockUsersLock);
    if (--cells[cell].depth == 0) cells[cell].owner = 0;
}

void ReleaseLockCell(int cell) {
    bool lastLeft;
    {
        GlobalLockGuard guard(kLockUsersLock);
        --cells[cell].users;
        lastLeft = !HoldsAny(CurrentThreadTag());
    }
    if (lastLeft && allLocksLeftHook != nullptr) allLocksLeftHook();
}

void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port)) {
    GlobalLockGuard guard(kLockUsersLock);
    for (const LockCell& cell : cells) {
        if (cell.record == port && cell.users > 0) return;
    }
    prepare(port);
}

bool HoldsOtherPortLock(const PortRecord* port) {
    uintptr_t thread = CurrentThreadTag();
    GlobalLockGuard guard(kLockUsersLock);
    for (const LockCell& cell : cells) {
        if (cell.owner == thread && cell.record != port) return true;
    }
    return false;
}

bool HoldsPortLock(const PortRecord* port) {
    uintptr_t thread = CurrentThreadTag();
    GlobalLockGuard guard(kLockUsersLock);
    for (const LockCell& cell : cells) {
        if (cell.owner == thread && cell.record == port) return true;
    }
    return false;
}

void SetAllPortLocksLeftHook(void (*hook)()) { allLocksLeftHook = hook; }

}  // namespace kaltry
