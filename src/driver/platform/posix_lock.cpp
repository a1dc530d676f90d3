#include <pthread.h>

#include "platform/lock.h"
#include "port/port_table.h"

namespace kaltry {
namespace {

// One recursive mutex per port slot, indexed by the record's portIndex.
pthread_mutex_t portLocks[portLimit];

pthread_mutex_t* LockOf(PortRecord* port) { return &portLocks[static_cast<uint16_t>(port->portIndex) % portLimit]; }

}  // namespace

void PortLockInit(PortRecord* port) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(LockOf(port), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void PortLockEnter(PortRecord* port) { pthread_mutex_lock(LockOf(port)); }

void PortLockLeave(PortRecord* port) { pthread_mutex_unlock(LockOf(port)); }

}  // namespace kaltry
