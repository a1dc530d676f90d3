#include "host/service.h"

namespace kaltry {
namespace {

// What the wrappers give while the host has installed no routine: nothing
// happens, CreateTimer gives no timer and the time stamps 0. Standing in
// for a missing routine, it spares every call the check.
int32_t KALTRY_CALL NoService(int32_t code, ...) { return code == kServiceCreateTimer ? kNoTimer : 0; }

// A plain word: written at kind 0 only, read by every thread. Never null.
HostServiceRoutine hostService = &NoService;

}  // namespace

void InstallHostService(HostServiceRoutine routine) { hostService = routine != nullptr ? routine : &NoService; }

TimerId CreateTimer(int16_t portIndex, PortRoutine routine) {
    return static_cast<TimerId>(hostService(kServiceCreateTimer, static_cast<int32_t>(portIndex), routine));
}

void StartTimer(TimerId timer, int32_t periodMs) {
    hostService(kServiceStartTimer, static_cast<int32_t>(timer), periodMs);
}

void StopTimer(TimerId timer) { hostService(kServiceStopTimer, static_cast<int32_t>(timer)); }

void DeleteTimer(TimerId timer) { hostService(kServiceDeleteTimer, static_cast<int32_t>(timer)); }

uint32_t TimeStamp() { return static_cast<uint32_t>(hostService(kServiceTimeStamp)); }

uint32_t ElapsedSince(uint32_t stamp) {
    return static_cast<uint32_t>(hostService(kServiceElapsedSince, static_cast<int32_t>(0), stamp));
}

}  // namespace kaltry
