#include "host/service.h"

#include <atomic>

namespace kaltry {
namespace {

// What the wrappers give while the host has installed no routine: nothing
// happens, CreateTimer gives no timer and the time stamps 0. Standing in
// for a missing routine, it spares every call the check.
int32_t KALTRY_CALL NoService(int32_t code, ...) { return code == kServiceCreateTimer ? kNoTimer : 0; }

// Written at kind 0, read by every thread. Never null.
std::atomic<HostServiceRoutine> service{&NoService};

HostServiceRoutine Service() { return service.load(std::memory_order_acquire); }

}  // namespace

void InstallHostService(HostServiceRoutine routine) {
    service.store(routine != nullptr ? routine : &NoService, std::memory_order_release);
}

TimerId CreateTimer(int16_t portIndex, PortRoutine routine) {
    return static_cast<TimerId>(Service()(kServiceCreateTimer, static_cast<int32_t>(portIndex), routine));
}

int32_t StartTimer(TimerId timer, int32_t periodMs) {
    return Service()(kServiceStartTimer, static_cast<int32_t>(timer), periodMs);
}

void StopTimer(TimerId timer) { Service()(kServiceStopTimer, static_cast<int32_t>(timer)); }

void DeleteTimer(TimerId timer) { Service()(kServiceDeleteTimer, static_cast<int32_t>(timer)); }

uint32_t TimeStamp() { return static_cast<uint32_t>(Service()(kServiceTimeStamp)); }

uint32_t ElapsedSince(uint32_t stamp) {
    return static_cast<uint32_t>(Service()(kServiceElapsedSince, static_cast<int32_t>(0), stamp));
}

}  // namespace kaltry
