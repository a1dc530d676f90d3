// Which port lock each record uses, shared by the POSIX and Windows layers.
//
// A fixed set of lock cells; a record is bound to one cell while any thread
// holds or waits for its lock (the cell's users), so every such thread uses
// the same lock, and while an open port of the record keeps it there (a
// pin). An idle cell may be bound to another record.
//
// Each thread also keeps, for itself alone, which cells' locks it holds, and
// each cell how many times its holder has entered it: whether a thread
// holds a port lock, which and how deeply, is then known without any
// process-wide lock, and entering a lock it holds already takes no lock at
// all.
//
// The usual ways in and out (a thread that holds no port lock enters an
// open port's lock, bound to its slot's cell, and leaves it again) are
// written out below, so that every routine the host runs takes them inline;
// everything else goes through lock_users.cpp.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "host/records.h"
#include "platform/cell_mutex.h"

namespace kaltry {

constexpr int kLockCells = 64;

// The driver's per-thread variables, all of plain types with constant
// initial values. On Linux they sit in the block that the C library sets
// aside for each thread (initial-exec): reached without a call into the
// dynamic loader, so that the library still needs nothing but the C
// library.
#if defined(__linux__)
#define KALTRY_THREAD_LOCAL __thread __attribute__((tls_model("initial-exec")))
#else
#define KALTRY_THREAD_LOCAL __thread
#endif

// A cell is bound to a record for as long as the cell has users, or an open
// port of the record keeps it (pins); it may be bound to another record only
// when it has neither. Entering the lock of a record that is bound already
// takes no process-wide lock: the thread counts itself as a user of the
// record's cell and then checks that the cell is still bound to the record.
// Binding a cell takes the users lock and, while the record changes, marks
// the cell so that no thread can count itself in:
//
// - record changes only under the users lock, and only while the cell is
//   marked (users below zero);
// - users changes only by read-modify-write steps: a thread that left users
//   at zero or above when it counted itself in (no binding under way), and
//   then found the record it wants, is a user of that record's cell, and no
//   binding can change the cell until it leaves.
//
// Both are read and changed only by atomic steps, never by plain stores.
struct alignas(64) LockCell {
    CellMutex mutex;                  // the platform's part of the lock (cell_mutex.h)
    std::atomic<PortRecord*> record;  // bound record, or null
    std::atomic<int> users;           // threads that hold the lock or wait for it
    int extraLevels;                  // times the holder has entered it beyond the first (below)
    int pins;                         // opens of the bound record not yet closed (users lock held)
};

// The extra levels are read and written by the holder of the cell's lock
// alone. Each level entered again is left before the first: the count is 0
// whenever no thread holds the lock, and a new holder finds it so.
//
// One cell to a cache line: whatever the usual way in and out touches is
// found from the one address, and threads at work on different ports do
// not share a line.
static_assert(sizeof(LockCell) == 64, "a lock cell fills one cache line");

extern LockCell lockCells[kLockCells];

// The mark of a cell whose binding changes: far below zero, so that users
// stays below zero however many threads count themselves in meanwhile.
constexpr int kBinding = INT_MIN / 2;

// The cells whose locks this thread holds, in the order it entered them,
// and whether it put work off until it holds none: read and written by this
// thread alone. The record of each cell stays bound to it while the thread
// holds it. A thread holds one port lock at a time nearly always (requests
// to another port from inside a lock are put off), so the list is short and
// its last entry the one left next.
//
// The state is the number of cells in the list, plus kWorkAfterLocks while
// work is put off, plus kLevelAgain for each level the thread entered again
// of a lock it held (each cell keeps its own count too): the usual way in
// looks for 0 (nothing held, nothing put off) and the usual way out for 1
// (one lock held at one level, nothing put off), each in that one word; any
// other state takes the other ways.
struct ThreadLocks {
    int state;
    int8_t cells[kLockCells];
};

constexpr int kWorkAfterLocks = 0x100;
constexpr int kLevelAgain = 0x200;
static_assert(kWorkAfterLocks > kLockCells, "the note of work put off lies above any number of cells");

extern KALTRY_THREAD_LOCAL ThreadLocks threadLocks;

// How many cells' locks the thread holds.
inline int HeldCount(const ThreadLocks& mine) { return mine.state & (kWorkAfterLocks - 1); }

// A nonzero value that names the calling thread (platform layer).
uintptr_t CurrentThreadTag();

// The platform's lock of a cell bound to port: entered and left (the
// caller does the bookkeeping).
void LockCellMutex(LockCell& cell, PortRecord* port);
void UnlockCellMutex(LockCell& cell, PortRecord* port);

// The cell's place in lockCells, as the thread's own list keeps it.
inline int CellIndex(const LockCell* cell) { return static_cast<int>(cell - lockCells); }

// The cell a record is bound to first, and bound to when it is free: the
// cell of the slot it was looked up in, so that each open port finds its
// cell at once. -1: the slot is not known.
inline int PreferredCell(int32_t slot) { return slot >= 0 ? static_cast<int>(slot % kLockCells) : -1; }

// Counts the caller as a user of the cell when the cell is bound to port;
// false, counting nothing, when it is not or while its binding changes. It
// counts itself in first and looks then: a thread that finds another record
// there has been a user for a moment only, which a binding allows for (Rebind
// then fails and another cell is taken), and the usual way in looks only once.
//
// Not so on Windows, where an open initialises the record's critical section
// unless a thread uses its cell (PrepareUnlessInUse): a moment's user of a
// cell bound to an earlier life of the record, looking up another record,
// could make that open skip it, and leave the section as the host left the
// record's bytes. There a thread counts itself in only after it found port
// bound to the cell, so that every user PrepareUnlessInUse sees wants the
// record's lock.
inline __attribute__((always_inline)) bool JoinIfBound(LockCell& bound, const PortRecord* port) {
#if defined(_WIN32)
    if (bound.record.load() != port) return false;
#endif
    // Counted in while a binding is under way, users stays below zero
    // (kBinding); else it is 1 or more.
    if (++bound.users >= 0 && bound.record.load() == port) return true;
    bound.users.fetch_sub(1);
    return false;
}

// The usual way in: a thread that holds no port lock enters the lock of a
// record bound to the cell of the slot it was found in. Returns the cell,
// its lock entered and noted; null, having done nothing, otherwise.
inline __attribute__((always_inline)) LockCell* EnterBoundCell(PortRecord* port, int32_t slot) {
    ThreadLocks& mine = threadLocks;
    if (mine.state != 0 || slot < 0) return nullptr;
    int index = PreferredCell(slot);
    LockCell& cell = lockCells[index];
    if (!JoinIfBound(cell, port)) return nullptr;
    // The thread's own list may name the cell before the wait: only this
    // thread reads it. The lock's extra levels are 0 once it is had.
    mine.cells[0] = static_cast<int8_t>(index);
    mine.state = 1;
    LockCellMutex(cell, port);
    return &cell;
}

// The usual way out: the only lock the thread holds, entered once, with no
// work put off meanwhile. True when it was left; false, having done
// nothing, otherwise (work put off is done by the other way out).
inline __attribute__((always_inline)) bool LeaveOnlyCell(LockCell& bound, PortRecord* port) {
    // One cell held and no level entered again: it is this cell, at its
    // first level.
    ThreadLocks& mine = threadLocks;
    if (mine.state != 1) return false;
    mine.state = 0;
    UnlockCellMutex(bound, port);
    bound.users.fetch_sub(1);
    return true;
}

// Every other way into a lock: nested, not bound yet, or found in another
// cell. When the calling thread holds the lock of port already: counts one
// more level of it and returns its cell; the caller takes nothing more, and
// its leave of that level is LeaveNestedLevel. Otherwise binds port to a
// cell (the one it has, else an idle one), counts the caller as a user and
// returns that cell. *nested tells which. slot is the slot the caller found
// port in, or -1.
LockCell& BindLockCell(PortRecord* port, int32_t slot, bool* nested);
// At open: binds port to a cell, its slot's when it can, and keeps it bound
// there until as many UnpinLockCell as pins, whether threads use it or not.
void PinLockCell(PortRecord* port, int32_t slot);
void UnpinLockCell(PortRecord* port);
// Leaves one level of the cell's lock when the calling thread has entered
// it more than once: true, and the caller does nothing more. False for the
// last level, which the caller leaves itself (NoteLockLeaving, the unlock,
// ReleaseLockCell).
bool LeaveNestedLevel(LockCell& cell);
// The calling thread has entered the cell's lock.
void NoteLockHeld(LockCell& cell);
// The calling thread is about to leave the cell's lock.
void NoteLockLeaving(LockCell& cell);
// The calling thread has left the cell's lock and is no longer a user. Runs
// the hook when that was the last port lock the thread held and the thread
// put work off meanwhile (NoteWorkAfterLocks).
void ReleaseLockCell(LockCell& cell);
#if defined(_WIN32)
// Runs prepare(port) unless a thread holds or waits for the port's lock;
// no thread can start to wait for it meanwhile. (Only the Windows lock,
// kept in the record, needs preparing at open.)
void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port));
#endif

}  // namespace kaltry
