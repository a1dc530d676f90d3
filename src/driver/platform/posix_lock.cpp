#include <pthread.h>

#include "platform/lock.h"
#include "platform/lock_users.h"

namespace kaltry {
namespace {

// One recursive mutex per lock cell, set up the first time the cell is
// bound and then kept: a mutex is never initialised twice.
pthread_mutex_t cellMutexes[kLockCells];

void SetUpMutex(int cell) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cellMutexes[cell], &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

uintptr_t CurrentThreadTag() { return static_cast<uintptr_t>(pthread_self()); }

// The mutexes need nothing at open: a record finds its mutex when it enters.
void PortLockInit(PortRecord*) {}

PortLockHold PortLockEnter(PortRecord* port) {
    uintptr_t thread = CurrentThreadTag();
    bool nested = false;
    int cell = BindLockCell(port, &SetUpMutex, thread, &nested);
    if (!nested) {
        pthread_mutex_lock(&cellMutexes[cell]);
        NoteLockHeld(cell, thread);
    }
    return PortLockHold{cell, port, thread};
}

void PortLockLeave(PortLockHold hold) {
    if (LeaveNestedLevel(hold.cell)) return;
    NoteLockLeaving(hold.cell, hold.thread);
    pthread_mutex_unlock(&cellMutexes[hold.cell]);
    ReleaseLockCell(hold.cell, hold.thread);
}

}  // namespace kaltry
