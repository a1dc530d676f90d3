#include "host/service.h"

namespace kaltry {
namespace {

// What the wrappers give while the host has installed no routine: nothing
// happens, CreateTimer gives no timer and the time stamps 0. Standing in
// for a missing routine, it spares every call the check.
int32_t KALTRY_CALL NoService(int32_t code, ...) { return code == kServiceCreateTimer ? kNoTimer : 0; }

}  // namespace

// Written at kind 0, read by every thread.
std::atomic<HostServiceRoutine> hostService{&NoService};

void InstallHostService(HostServiceRoutine routine) {
    hostService.store(routine != nullptr ? routine : &NoService, std::memory_order_release);
}

}  // namespace kaltry
