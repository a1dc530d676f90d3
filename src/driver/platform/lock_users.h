// Which port lock each record uses, shared by the POSIX and Windows layers.
//
// A fixed set of lock cells; a record is bound to one cell while any thread
// holds or waits for its lock (the cell's users), so every such thread uses
// the same lock. An idle cell may be bound to another record. A cell also
// knows which thread holds its lock, so that a thread can tell whether it
// holds a port lock and which.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int kLockCells = 64;

// A nonzero value that names the calling thread (platform layer).
uintptr_t CurrentThreadTag();

// Binds port to a cell (the one it has, else an idle one) and counts the
// caller as a user. setUp runs once per cell, the first time it is bound.
// thread is the caller's CurrentThreadTag. When the calling thread holds
// that cell's lock already, the entry counts
// as one more level of it and *nested is set: the caller takes nothing
// more, and its leave of that level is LeaveNestedLevel.
int BindLockCell(PortRecord* port, void (*setUp)(int cell), uintptr_t thread, bool* nested);
// Leaves one level of the cell's lock when the calling thread has entered
// it more than once: true, and the caller does nothing more. False for the
// last level, which the caller leaves itself (NoteLockLeaving, the unlock,
// ReleaseLockCell).
bool LeaveNestedLevel(int cell);
// The calling thread (thread: its CurrentThreadTag) has entered the cell's
// lock.
void NoteLockHeld(int cell, uintptr_t thread);
// The calling thread is about to leave the cell's lock.
void NoteLockLeaving(int cell, uintptr_t thread);
// The calling thread has left the cell's lock and is no longer a user. Runs
// the hook when that was the last port lock the thread held.
void ReleaseLockCell(int cell, uintptr_t thread);
// Runs prepare(port) unless a thread holds or waits for the port's lock;
// no thread can start to wait for it meanwhile.
void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port));

}  // namespace kaltry
