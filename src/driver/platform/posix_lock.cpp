#include <pthread.h>

#include "platform/lock.h"
#include "platform/lock_users.h"

namespace kaltry {
namespace {

// One recursive mutex per lock cell, ready before the library runs any
// code and never initialised again.
struct CellMutex {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

CellMutex cellMutexes[kLockCells];

}  // namespace

uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(pthread_self()); }

// The mutexes need nothing at open: the record is bound to one.
void PortLockInit(PortRecord* port, int32_t slot) { PinLockCell(port, slot); }

void LockCellMutex(int cell, PortRecord*) { pthread_mutex_lock(&cellMutexes[cell].mutex); }

void UnlockCellMutex(int cell, PortRecord*) { pthread_mutex_unlock(&cellMutexes[cell].mutex); }

}  // namespace kaltry
