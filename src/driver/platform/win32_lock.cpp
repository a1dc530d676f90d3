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

// The record is bound to the cell, and its critical section is its lock.
void LockCellMutex(LockCell&, PortRecord* port) { EnterCriticalSection(LockOf(port)); }

void UnlockCellMutex(LockCell&, PortRecord* port) { LeaveCriticalSection(LockOf(port)); }

}  // namespace kaltry
