#include <windows.h>

#include "platform/lock.h"
#include "platform/lock_users.h"

namespace kaltry {

static_assert(sizeof(CRITICAL_SECTION) == kPortLockBytes, "the critical section fills the record's lock bytes");

namespace {

CRITICAL_SECTION* LockOf(PortRecord* port) { return reinterpret_cast<CRITICAL_SECTION*>(port->lock); }

void Initialise(PortRecord* port) { InitializeCriticalSection(LockOf(port)); }

// The critical section lives in the record; the cell only counts its users.
void NoSetUp(int) {}

}  // namespace

// Thread ids are never 0.
uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(GetCurrentThreadId()); }

// Every open initialises the critical section, except while a thread still
// holds it or waits for it: a host may close and reopen a port from a
// completion routine, which runs inside it.
void PortLockInit(PortRecord* port) { PrepareUnlessInUse(port, &Initialise); }

PortLockHold PortLockEnter(PortRecord* port) {
    uintptr_t thread = CurrentThreadTag();
    bool nested = false;
    int cell = BindLockCell(port, &NoSetUp, thread, &nested);
    if (!nested) {
        EnterCriticalSection(LockOf(port));
        NoteLockHeld(cell, thread);
    }
    return PortLockHold{cell, port, thread};
}

void PortLockLeave(PortLockHold hold) {
    if (LeaveNestedLevel(hold.cell)) return;
    NoteLockLeaving(hold.cell, hold.thread);
    LeaveCriticalSection(LockOf(hold.port));
    ReleaseLockCell(hold.cell, hold.thread);
}

}  // namespace kaltry
