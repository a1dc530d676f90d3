#include <windows.h>

#include "platform/lock.h"

namespace kaltry {

static_assert(sizeof(CRITICAL_SECTION) == kPortLockBytes, "the critical section fills the record's lock bytes");

namespace {

CRITICAL_SECTION* LockOf(PortRecord* port) { return reinterpret_cast<CRITICAL_SECTION*>(port->lock); }

}  // namespace

void PortLockInit(PortRecord* port) { InitializeCriticalSection(LockOf(port)); }

void PortLockEnter(PortRecord* port) { EnterCriticalSection(LockOf(port)); }

void PortLockLeave(PortRecord* port) { LeaveCriticalSection(LockOf(port)); }

}  // namespace kaltry
