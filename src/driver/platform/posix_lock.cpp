#include <pthread.h>

#include "platform/lock.h"
#include "platform/lock_users.h"

namespace kaltry {

uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(pthread_self()); }

// The mutexes need nothing at open: the record is bound to a cell, and the
// cell's mutex is its lock.
void PortLockInit(PortRecord* port, int32_t slot) { PinLockCell(port, slot); }

void LockCellMutex(LockCell& cell, PortRecord*) { pthread_mutex_lock(&cell.mutex.mutex); }

void UnlockCellMutex(LockCell& cell, PortRecord*) { pthread_mutex_unlock(&cell.mutex.mutex); }

}  // namespace kaltry
