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
    int depth;           // how many times the owner has entered it (the owner's alone)
};

LockCell cells[kLockCells];
void (*allLocksLeftHook)() = nullptr;

// The threads that hold at least one port lock, and how many each holds:
// whether a thread holds any is then found without looking at every cell.
// Each of them owns a cell, so there are never more than the cells.
struct Holder {
    uintptr_t thread;
    int cells;
};
Holder holders[kLockCells];
int holderCount = 0;

// Users lock held, for all three.
Holder* HolderOf(uintptr_t thread) {
    for (int i = 0; i < holderCount; ++i) {
        if (holders[i].thread == thread) return &holders[i];
    }
    return nullptr;
}

void AddOwnedCell(uintptr_t thread) {
    if (Holder* holder = HolderOf(thread)) {
        ++holder->cells;
    } else if (holderCount < kLockCells) {
        holders[holderCount++] = Holder{thread, 1};
    }
}

void DropOwnedCell(uintptr_t thread) {
    Holder* holder = HolderOf(thread);
    if (holder == nullptr) return;
    if (--holder->cells == 0) *holder = holders[--holderCount];
}

// The cell a record is bound to first, and bound to when it is free: the
// record's own slot, so that each open port finds its cell at once.
int PreferredCell(const PortRecord* port) { return static_cast<uint16_t>(port->portIndex) % kLockCells; }

// The cell bound to port, else an idle one: an unbound cell first, so that
// the records of open ports keep theirs. -1 when every cell is in use by
// other records. Users lock held.
int CellFor(const PortRecord* port) {
    int preferred = PreferredCell(port);
    if (cells[preferred].record == port) return preferred;
    int idle = cells[preferred].record == nullptr && cells[preferred].users == 0 ? preferred : -1;
    for (int i = 0; i < kLockCells; ++i) {
        if (cells[i].record == port) return i;
        if (cells[i].users == 0 && (idle < 0 || (cells[i].record == nullptr && cells[idle].record != nullptr))) {
            idle = i;
        }
    }
    return idle;
}

// Users lock held.
bool HoldsAny(uintptr_t thread) { return HolderOf(thread) != nullptr; }

}  // namespace

int BindLockCell(PortRecord* port, void (*setUp)(int cell), uintptr_t thread, bool* nested) {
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
                // Only the holder writes owner, so a thread that reads
                // itself there holds the lock and goes one level deeper; it
                // is a user already.
                *nested = bound.owner == thread;
                if (*nested) {
                    ++bound.depth;
                } else {
                    ++bound.users;
                }
                return cell;
            }
        }
        // More records in use at once than there are cells: wait until a
        // thread leaves one.
        std::this_thread::yield();
    }
}

// The depth is only ever read or written by the thread that holds the
// cell's lock, and the lock orders one holder after the next: no other lock
// is needed for it.
bool LeaveNestedLevel(int cell) {
    LockCell& bound = cells[cell];
    if (bound.depth <= 1) return false;
    --bound.depth;
    return true;
}

void NoteLockHeld(int cell, uintptr_t thread) {
    GlobalLockGuard guard(kLockUsersLock);
    cells[cell].owner = thread;
    if (++cells[cell].depth == 1) AddOwnedCell(thread);
}

void NoteLockLeaving(int cell, uintptr_t thread) {
    GlobalLockGuard guard(kLockUsersLock);
    if (--cells[cell].depth == 0) {
        cells[cell].owner = 0;
        DropOwnedCell(thread);
    }
}

void ReleaseLockCell(int cell, uintptr_t thread) {
    bool lastLeft;
    {
        GlobalLockGuard guard(kLockUsersLock);
        --cells[cell].users;
        lastLeft = !HoldsAny(thread);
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
    if (!HoldsAny(thread)) return false;
    for (const LockCell& cell : cells) {
        if (cell.owner == thread && cell.record != port) return true;
    }
    return false;
}

int PortLockDepth(const PortRecord* port) {
    uintptr_t thread = CurrentThreadTag();
    GlobalLockGuard guard(kLockUsersLock);
    for (const LockCell& cell : cells) {
        if (cell.owner == thread && cell.record == port) return cell.depth;
    }
    return 0;
}

void SetAllPortLocksLeftHook(void (*hook)()) { allLocksLeftHook = hook; }

}  // namespace kaltry
