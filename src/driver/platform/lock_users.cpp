#include "platform/lock_users.h"

#include <atomic>
#include <thread>

#include "platform/global_lock.h"
#include "platform/lock.h"

namespace kaltry {

LockCell lockCells[kLockCells];
KALTRY_THREAD_LOCAL ThreadLocks threadLocks = {};

namespace {

void (*allLocksLeftHook)() = nullptr;

// Cells kept by open ports (pins above zero). At most half of them, so that
// a record always finds a cell in the others whatever is left open.
constexpr int kPinnedLimit = kLockCells / 2;
int pinnedCells = 0;  // users lock held

// The cell of port's lock when this thread holds it, else -1.
int HeldCellOf(const PortRecord* port) {
    const ThreadLocks& mine = threadLocks;
    for (int i = HeldCount(mine) - 1; i >= 0; --i) {
        int cell = mine.cells[i];
        if (lockCells[cell].record.load() == port) return cell;
    }
    return -1;
}

// Whether a cell may be bound to another record: no thread holds or waits
// for its lock and no open port keeps it. Users lock held.
bool Idle(const LockCell& cell) { return cell.users.load() == 0 && cell.pins == 0; }

// The cell bound to port, else an idle one: the preferred cell first, then
// an unbound cell, so that the records of other ports keep theirs. -1 when
// every cell is in use by other records. Users lock held.
int CellFor(const PortRecord* port, int preferred) {
    int idle = -1;
    if (preferred >= 0) {
        if (lockCells[preferred].record.load() == port) return preferred;
        if (Idle(lockCells[preferred])) idle = preferred;
    }
    for (int i = 0; i < kLockCells; ++i) {
        PortRecord* record = lockCells[i].record.load();
        if (record == port) return i;
        if (Idle(lockCells[i]) &&
            (idle < 0 || (idle != preferred && record == nullptr && lockCells[idle].record.load() != nullptr))) {
            idle = i;
        }
    }
    return idle;
}

// Binds an idle cell to port; false when a thread counted itself in for a
// moment, to find another record there, which keeps it from being bound
// this time. Users lock held.
bool Rebind(LockCell& cell, PortRecord* port) {
    int idle = 0;
    if (!cell.users.compare_exchange_strong(idle, kBinding)) return false;
    cell.record.exchange(port);
    cell.users.fetch_sub(kBinding);
    return true;
}

// Binds port to its cell, or to an idle one, and counts the caller as a
// user; null when no cell can be had just now.
LockCell* BindUnderLock(PortRecord* port, int preferred) {
    GlobalLockGuard guard(kLockUsersLock);
    int cell = CellFor(port, preferred);
    if (cell < 0) return nullptr;
    LockCell& bound = lockCells[cell];
    // Only the holder of the users lock binds: a cell bound to port stays so.
    if (bound.record.load() != port && !Rebind(bound, port)) return nullptr;
    bound.users.fetch_add(1);
    return &bound;
}

}  // namespace

LockCell& BindLockCell(PortRecord* port, int32_t slot, bool* nested) {
    // A lock this thread holds is bound for as long as it holds it: one
    // level deeper, and nothing else to look at.
    int mine = HeldCount(threadLocks) == 0 ? -1 : HeldCellOf(port);
    if (mine >= 0) {
        ++lockCells[mine].extraLevels;
        threadLocks.state += kLevelAgain;
        *nested = true;
        return lockCells[mine];
    }
    *nested = false;
    int preferred = PreferredCell(slot);
    if (preferred >= 0 && JoinIfBound(lockCells[preferred], port)) return lockCells[preferred];
    for (;;) {
        LockCell* cell = BindUnderLock(port, preferred);
        if (cell != nullptr) return *cell;
        // More records in use at once than there are cells: wait until a
        // thread leaves one.
        std::this_thread::yield();
    }
}

PortLockHold PortLockEnterSlowly(PortRecord* port, int32_t slot) {
    bool nested = false;
    LockCell& cell = BindLockCell(port, slot, &nested);
    if (!nested) {
        LockCellMutex(cell, port);
        NoteLockHeld(cell);
    }
    return PortLockHold{&cell, port};
}

void PortLockLeaveSlowly(PortLockHold hold) {
    LockCell& cell = *hold.cell;
    if (LeaveNestedLevel(cell)) return;
    NoteLockLeaving(cell);
    UnlockCellMutex(cell, hold.port);
    ReleaseLockCell(cell);
}

// Without a cell to keep (more ports pinned than the limit, or every cell
// in use just now), the port is not pinned: its lock is bound when it is
// entered, as that of any other record.
void PinLockCell(PortRecord* port, int32_t slot) {
    GlobalLockGuard guard(kLockUsersLock);
    int cell = CellFor(port, PreferredCell(slot));
    if (cell < 0) return;
    LockCell& bound = lockCells[cell];
    bool mine = bound.record.load() == port;
    if (bound.pins == 0 && pinnedCells >= kPinnedLimit) return;
    if (!mine && !Rebind(bound, port)) return;
    if (bound.pins++ == 0) ++pinnedCells;
}

void UnpinLockCell(PortRecord* port) {
    GlobalLockGuard guard(kLockUsersLock);
    for (LockCell& cell : lockCells) {
        if (cell.record.load() == port && cell.pins > 0) {
            if (--cell.pins == 0) --pinnedCells;
            return;
        }
    }
}

void PortLockUnpin(PortRecord* port) { UnpinLockCell(port); }

// The extra levels are only ever read or written by the thread that holds
// the cell's lock, and the lock orders one holder after the next.
bool LeaveNestedLevel(LockCell& cell) {
    if (cell.extraLevels == 0) return false;
    --cell.extraLevels;
    threadLocks.state -= kLevelAgain;
    return true;
}

void NoteLockHeld(LockCell& cell) {
    ThreadLocks& mine = threadLocks;
    mine.cells[HeldCount(mine)] = static_cast<int8_t>(CellIndex(&cell));
    ++mine.state;
}

void NoteLockLeaving(LockCell& cell) {
    // Nearly always the last one entered; a lock left out of order leaves
    // its place to the last.
    ThreadLocks& mine = threadLocks;
    int index = CellIndex(&cell);
    int last = HeldCount(mine) - 1;
    for (int i = last; i >= 0; --i) {
        if (mine.cells[i] == index) {
            mine.cells[i] = mine.cells[last];
            --mine.state;
            return;
        }
    }
}

// The thread holds no port lock and has work put off (its state is the
// note alone). Cleared before the hook runs: what the hook's own work puts
// off notes it again, and is taken by the hook's next run or by the one at
// work.
void ReleaseLockCell(LockCell& cell) {
    cell.users.fetch_sub(1);
    if (threadLocks.state != kWorkAfterLocks) return;
    threadLocks.state = 0;
    if (allLocksLeftHook != nullptr) allLocksLeftHook();
}

void NoteWorkAfterLocks() { threadLocks.state |= kWorkAfterLocks; }

#if defined(_WIN32)
// The record is bound to at most one cell, and only the holder of the users
// lock binds. Marked, that cell lets no thread count itself in while
// prepare runs. Here a thread counts itself in only once it found the record
// bound to the cell (JoinIfBound), so every user seen wants this record's
// lock; one about to leave is waited for a while.
void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port)) {
    if (HeldCellOf(port) >= 0) return;
    GlobalLockGuard guard(kLockUsersLock);
    for (LockCell& cell : lockCells) {
        if (cell.record.load() != port) continue;
        constexpr int kTries = 64;
        for (int i = 0; i < kTries; ++i) {
            int idle = 0;
            if (cell.users.compare_exchange_strong(idle, kBinding)) {
                prepare(port);
                cell.users.fetch_sub(kBinding);
                return;
            }
            std::this_thread::yield();
        }
        return;  // held or waited for
    }
    prepare(port);
}
#endif

__attribute__((noinline)) bool HoldsOtherPortLockSlowly(const PortRecord* port) {
    const ThreadLocks& mine = threadLocks;
    for (int i = 0; i < HeldCount(mine); ++i) {
        if (lockCells[mine.cells[i]].record.load() != port) return true;
    }
    return false;
}

int PortLockDepth(const PortRecord* port) {
    int mine = HeldCellOf(port);
    return mine < 0 ? 0 : lockCells[mine].extraLevels + 1;
}

void SetAllPortLocksLeftHook(void (*hook)()) { allLocksLeftHook = hook; }

}  // namespace kaltry
