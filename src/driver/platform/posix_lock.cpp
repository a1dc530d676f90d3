#include <pthread.h>

#include "platform/lock.h"
#include "port/port_table.h"

namespace kaltry {
namespace {

// One recursive mutex per port slot, indexed by the record's portIndex. A
// slot's mutex is set up by the first open of that slot and then kept: a
// mutex may not be initialised twice, and a timer or receive routine of the
// slot's previous port may still be inside it when the slot is opened again
// (close does not wait for them). Opens run on the host's thread one at a
// time, so the flags need no lock of their own.
pthread_mutex_t portLocks[portLimit];
bool portLockReady[portLimit];

int SlotOf(const PortRecord* port) { return static_cast<uint16_t>(port->portIndex) % portLimit; }

}  // namespace

void PortLockInit(PortRecord* port) {
    int slot = SlotOf(port);
    if (portLockReady[slot]) return;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&portLocks[slot], &attributes);
    pthread_mutexattr_destroy(&attributes);
    portLockReady[slot] = true;
}

void PortLockEnter(PortRecord* port) { pthread_mutex_lock(&portLocks[SlotOf(port)]); }

void PortLockLeave(PortRecord* port) { pthread_mutex_unlock(&portLocks[SlotOf(port)]); }

}  // namespace kaltry
