#include "platform/lock_users.h"

#include <atomic>
#include <climits>
#include <thread>

#include "platform/global_lock.h"
#include "platform/lock.h"

namespace kaltry {
namespace {

// A cell is bound to a record for as long as the cell has users, or an open
// port of the record keeps it (pins); it may be bound to another record only
// when it has neither. Entering the lock of a
// record that is bound already takes no process-wide lock: the thread counts
// itself as a user of the record's cell and then checks that the cell is
// still bound to the record. Binding a cell takes the users lock and, while
// the record changes, marks the cell so that no thread can count itself in:
//
// - record changes only under the users lock, and only while the cell is
//   marked (users below zero);
// - users changes only by read-modify-write steps: a thread that found
//   users at zero or above when it counted itself in, and then the record
//   it wants, is a user of that record's cell, and no binding can change the
//   cell until it leaves.
//
// Both are read and changed only by atomic steps, never by plain stores.
struct LockCell {
    std::atomic<PortRecord*> record;  // bound record, or null
    std::atomic<int> users;           // threads that hold the lock or wait for it
    int depth;                        // how many times the holder has entered it (the holder's alone)
    int pins;                         // opens of the bound record not yet closed (users lock held)
};

// Far below any count of users: a cell whose binding changes.
constexpr int kBinding = INT_MIN / 2;

LockCell cells[kLockCells];
void (*allLocksLeftHook)() = nullptr;

// Cells kept by open ports (pins above zero). At most half of them, so that
// a record always finds a cell in the others whatever is left open.
constexpr int kPinnedLimit = kLockCells / 2;
int pinnedCells = 0;  // users lock held

// The cells whose locks this thread holds, in the order it entered them:
// read and written by this thread alone. The record of each stays bound to
// it while the thread holds it. A thread holds one port lock at a time
// nearly always (requests to another port from inside a lock are put off),
// so the list is short and its last entry the one left next.
struct HeldCells {
    int count;
    int8_t cells[kLockCells];
};
KALTRY_THREAD_LOCAL HeldCells held = {};
// This thread put work off until it holds no port lock (this thread's alone).
KALTRY_THREAD_LOCAL bool workAfterLocks = false;

// The cell of port's lock when this thread holds it, else -1.
int HeldCellOf(const PortRecord* port) {
    for (int i = held.count - 1; i >= 0; --i) {
        int cell = held.cells[i];
        if (cells[cell].record.load() == port) return cell;
    }
    return -1;
}

// The cell a record is bound to first, and bound to when it is free: the
// cell of the slot it was looked up in, so that each open port finds its
// cell at once. -1: the slot is not known.
int PreferredCell(int32_t slot) { return slot >= 0 ? static_cast<int>(slot % kLockCells) : -1; }

// Counts the caller as a user of the cell when the cell is bound to port;
// false, counting nothing, when it is not or while its binding changes.
inline __attribute__((always_inline)) bool JoinIfBound(int cell, const PortRecord* port) {
    LockCell& bound = cells[cell];
    if (bound.record.load() != port) return false;
    if (bound.users.fetch_add(1) >= 0 && bound.record.load() == port) return true;
    bound.users.fetch_sub(1);
    return false;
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
        if (cells[preferred].record.load() == port) return preferred;
        if (Idle(cells[preferred])) idle = preferred;
    }
    for (int i = 0; i < kLockCells; ++i) {
        PortRecord* record = cells[i].record.load();
        if (record == port) return i;
        if (Idle(cells[i]) &&
            (idle < 0 || (idle != preferred && record == nullptr && cells[idle].record.load() != nullptr))) {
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
// user; -1 when no cell can be had just now.
int BindUnderLock(PortRecord* port, int preferred) {
    GlobalLockGuard guard(kLockUsersLock);
    int cell = CellFor(port, preferred);
    if (cell < 0) return -1;
    LockCell& bound = cells[cell];
    // Only the holder of the users lock binds: a cell bound to port stays so.
    if (bound.record.load() == port) {
        bound.users.fetch_add(1);
        return cell;
    }
    if (!Rebind(bound, port)) return -1;
    bound.users.fetch_add(1);
    return cell;
}

}  // namespace

namespace {

// Every way into a lock but the usual one: nested, not bound yet, or found
// in another cell.
__attribute__((noinline)) int BindLockCellSlowly(PortRecord* port, int32_t slot, bool* nested) {
    // A lock this thread holds is bound for as long as it holds it: one
    // level deeper, and nothing else to look at.
    int mine = held.count == 0 ? -1 : HeldCellOf(port);
    if (mine >= 0) {
        ++cells[mine].depth;
        *nested = true;
        return mine;
    }
    *nested = false;
    int preferred = PreferredCell(slot);
    if (preferred >= 0 && JoinIfBound(preferred, port)) return preferred;
    for (;;) {
        int cell = BindUnderLock(port, preferred);
        if (cell >= 0) return cell;
        // More records in use at once than there are cells: wait until a
        // thread leaves one.
        std::this_thread::yield();
    }
}

}  // namespace

// The usual way in, short enough to be taken inline: a thread that holds
// no port lock enters an open port's lock, bound to its slot's cell.
int BindLockCell(PortRecord* port, int32_t slot, bool* nested) {
    if (held.count == 0 && slot >= 0) {
        int cell = PreferredCell(slot);
        if (JoinIfBound(cell, port)) {
            *nested = false;
            return cell;
        }
    }
    return BindLockCellSlowly(port, slot, nested);
}

// Without a cell to keep (more ports pinned than the limit, or every cell
// in use just now), the port is not pinned: its lock is bound when it is
// entered, as that of any other record.
void PinLockCell(PortRecord* port, int32_t slot) {
    GlobalLockGuard guard(kLockUsersLock);
    int cell = CellFor(port, PreferredCell(slot));
    if (cell < 0) return;
    LockCell& bound = cells[cell];
    bool mine = bound.record.load() == port;
    if (bound.pins == 0 && pinnedCells >= kPinnedLimit) return;
    if (!mine && !Rebind(bound, port)) return;
    if (bound.pins++ == 0) ++pinnedCells;
}

void UnpinLockCell(PortRecord* port) {
    GlobalLockGuard guard(kLockUsersLock);
    for (LockCell& cell : cells) {
        if (cell.record.load() == port && cell.pins > 0) {
            if (--cell.pins == 0) --pinnedCells;
            return;
        }
    }
}

void PortLockUnpin(PortRecord* port) { UnpinLockCell(port); }

// The depth is only ever read or written by the thread that holds the
// cell's lock, and the lock orders one holder after the next.
bool LeaveNestedLevel(int cell) {
    LockCell& bound = cells[cell];
    if (bound.depth <= 1) return false;
    --bound.depth;
    return true;
}

void NoteLockHeld(int cell) {
    cells[cell].depth = 1;
    held.cells[held.count++] = static_cast<int8_t>(cell);
}

void NoteLockLeaving(int cell) {
    cells[cell].depth = 0;
    // Nearly always the last one entered; a lock left out of order leaves
    // its place to the last.
    int last = held.count - 1;
    for (int i = last; i >= 0; --i) {
        if (held.cells[i] == cell) {
            held.cells[i] = held.cells[last];
            held.count = last;
            return;
        }
    }
}

// Cleared before the hook runs: what the hook's own work puts off notes
// it again, and is taken by the hook's next run or by the one at work.
void ReleaseLockCell(int cell) {
    cells[cell].users.fetch_sub(1);
    if (held.count != 0 || !workAfterLocks) return;
    workAfterLocks = false;
    if (allLocksLeftHook != nullptr) allLocksLeftHook();
}

void NoteWorkAfterLocks() { workAfterLocks = true; }

// The record is bound to at most one cell, and only the holder of the users
// lock binds. Marked, that cell lets no thread count itself in while
// prepare runs; a thread that counted itself in for a moment only, to find
// another record there, is waited for.
void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port)) {
    if (HeldCellOf(port) >= 0) return;
    GlobalLockGuard guard(kLockUsersLock);
    for (LockCell& cell : cells) {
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

bool HoldsOtherPortLock(const PortRecord* port) {
    for (int i = 0; i < held.count; ++i) {
        if (cells[held.cells[i]].record.load() != port) return true;
    }
    return false;
}

int PortLockDepth(const PortRecord* port) {
    int mine = HeldCellOf(port);
    return mine < 0 ? 0 : cells[mine].depth;
}

void SetAllPortLocksLeftHook(void (*hook)()) { allLocksLeftHook = hook; }

}  // namespace kaltry
