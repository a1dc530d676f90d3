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
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

constexpr int kLockCells = 64;

// The driver's per-thread variables. On Linux they sit in the block that
// the C library sets aside for each thread (initial-exec): reached without a
// call into the dynamic loader, so that the library still needs nothing but
// the C library.
#if defined(__linux__)
#define KALTRY_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define KALTRY_THREAD_LOCAL thread_local
#endif

// A nonzero value that names the calling thread (platform layer).
uintptr_t CurrentThreadTag();

// When the calling thread holds the lock of port already: counts one more
// level of it and returns its cell; the caller takes nothing more, and its
// leave of that level is LeaveNestedLevel. Otherwise binds port to a cell
// (the one it has, else an idle one), counts the caller as a user and
// returns that cell. *nested tells which. slot is the slot the caller
// found port in, or -1: entering the lock of a record that is bound to its
// slot's cell already (an open port's, once it has been entered) takes no
// process-wide lock.
int BindLockCell(PortRecord* port, int32_t slot, bool* nested);
// At open: binds port to a cell, its slot's when it can, and keeps it bound
// there until as many UnpinLockCell as pins, whether threads use it or not.
void PinLockCell(PortRecord* port, int32_t slot);
void UnpinLockCell(PortRecord* port);
// Leaves one level of the cell's lock when the calling thread has entered
// it more than once: true, and the caller does nothing more. False for the
// last level, which the caller leaves itself (NoteLockLeaving, the unlock,
// ReleaseLockCell).
bool LeaveNestedLevel(int cell);
// The calling thread has entered the cell's lock.
void NoteLockHeld(int cell);
// The calling thread is about to leave the cell's lock.
void NoteLockLeaving(int cell);
// The calling thread has left the cell's lock and is no longer a user. Runs
// the hook when that was the last port lock the thread held and the thread
// put work off meanwhile (NoteWorkAfterLocks).
void ReleaseLockCell(int cell);
// Runs prepare(port) unless a thread holds or waits for the port's lock;
// no thread can start to wait for it meanwhile.
void PrepareUnlessInUse(PortRecord* port, void (*prepare)(PortRecord* port));

}  // namespace kaltry
