#include <windows.h>

#include "platform/lock.h"
#include "platform/lock_users.h"

namespace kaltry {

static_assert(sizeof(CRITICAL_SECTION) == kPortLockBytes, "the critical section fills the record's lock bytes");

namespace {

CRITICAL_SECTION* LockOf(PortRecord* port) { return reinterpret_cast<CRITICAL_SECTION*>(port->lock); }

void Initialise(PortRecord* port) { InitializeCriticalSection(LockOf(port)); }

}  // namespace

// Thread ids are never 0.
uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(GetCurrentThreadId()); }

// Every open initialises the critical section, except while a thread still
// holds it or waits for it: a host may close and reopen a port from a
// completion routine, which runs inside it.
void PortLockInit(PortRecord* port, int32_t slot) {
    PrepareUnlessInUse(port, &Initialise);
    PinLockCell(port, slot);
}

PortLockHold PortLockEnter(PortRecord* port, int32_t slot) {
    bool nested = false;
    int cell = BindLockCell(port, slot, &nested);
    if (!nested) {
        EnterCriticalSection(LockOf(port));
        NoteLockHeld(cell);
    }
    return PortLockHold{cell, port};
}

void PortLockLeave(PortLockHold hold) {
    if (LeaveNestedLevel(hold.cell)) return;
    NoteLockLeaving(hold.cell);
    LeaveCriticalSection(LockOf(hold.port));
    ReleaseLockCell(hold.cell);
}

}  // namespace kaltry
