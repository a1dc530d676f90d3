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

PortLockHold PortLockEnter(PortRecord* port, int32_t slot) {
    bool nested = false;
    int cell = BindLockCell(port, slot, &nested);
    if (!nested) {
        pthread_mutex_lock(&cellMutexes[cell].mutex);
        NoteLockHeld(cell);
    }
    return PortLockHold{cell, port};
}

void PortLockLeave(PortLockHold hold) {
    if (LeaveNestedLevel(hold.cell)) return;
    NoteLockLeaving(hold.cell);
    pthread_mutex_unlock(&cellMutexes[hold.cell].mutex);
    ReleaseLockCell(hold.cell);
}

}  // namespace kaltry
