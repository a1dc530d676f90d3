// The per-port recursive lock.
//
// A port's lock follows its record, not its slot: every thread that enters
// the lock of a record gets the same lock for as long as any thread holds
// it or waits for it, even when the record is closed and opened again in
// another slot meanwhile (a host may do that from a completion routine,
// which runs with the lock held). Each lock is left exactly where it was
// entered: the hold remembers it.
//
// The Windows build keeps a critical section in the record's lock bytes.
// The POSIX build keeps a recursive mutex in each lock cell (a mutex would
// sit misaligned in the packed record) and binds a cell to each record while
// it is in use; the record's lock bytes stay untouched.
//
// An open port's record stays bound to the cell of its slot until the port
// closes: entering its lock from outside is one mutex operation and a check,
// with no process-wide lock; entering it again, and asking whether and how
// deeply the thread holds it, looks only at the thread's own bookkeeping.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/lock_users.h"

namespace kaltry {

// A lock entered by this thread; PortLockLeave gives back exactly this one.
struct PortLockHold {
    LockCell* cell;
    PortRecord* port;
};

// At open, before the port can be reached: prepares the record's lock (a
// lock that a thread still holds or waits for is left as it is) and binds it
// to the cell of its slot, where it stays while the port is open, so that
// entering it costs one mutex operation and a check.
void PortLockInit(PortRecord* port, int32_t slot);
// At close, or when the open failed: the record's lock no longer has to
// stay where it is once no thread holds it or waits for it.
void PortLockUnpin(PortRecord* port);
// Every way in and out but the usual one (lock_users.h).
PortLockHold PortLockEnterSlowly(PortRecord* port, int32_t slot);
void PortLockLeaveSlowly(PortLockHold hold);

// slot: the slot the caller found port in, when it knows it (the lock is
// then found at once), else -1.
inline __attribute__((always_inline)) PortLockHold PortLockEnter(PortRecord* port, int32_t slot = -1) {
    LockCell* cell = EnterBoundCell(port, slot);
    if (cell != nullptr) return PortLockHold{cell, port};
    return PortLockEnterSlowly(port, slot);
}

inline __attribute__((always_inline)) void PortLockLeave(PortLockHold hold) {
    if (!LeaveOnlyCell(*hold.cell, hold.port)) PortLockLeaveSlowly(hold);
}

// Whether this thread holds a port lock other than the one of port; how
// many times it has entered the one of port (0: it does not hold it).
bool HoldsOtherPortLockSlowly(const PortRecord* port);
inline bool HoldsOtherPortLock(const PortRecord* port) {
    return threadLocks.state != 0 && HoldsOtherPortLockSlowly(port);
}
int PortLockDepth(const PortRecord* port);

// Run on a thread each time it has left the last port lock it held, when
// it noted meanwhile (NoteWorkAfterLocks) that it put work off until then.
void SetAllPortLocksLeftHook(void (*hook)());
// The calling thread, holding a port lock, has put work off until it holds
// none.
void NoteWorkAfterLocks();

class PortLockGuard {
public:
    explicit PortLockGuard(PortRecord* port) : hold_(PortLockEnter(port)) {}
    ~PortLockGuard() { PortLockLeave(hold_); }
    PortLockGuard(const PortLockGuard&) = delete;
    PortLockGuard& operator=(const PortLockGuard&) = delete;

private:
    PortLockHold hold_;
};

}  // namespace kaltry
