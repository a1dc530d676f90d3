#include "host/service.h"

namespace kaltry {
namespace {

// A plain word: written at kind 0 only, read by every thread.
HostServiceRoutine hostService = nullptr;

}  // namespace

void InstallHostService(HostServiceRoutine routine) { hostService = routine; }

TimerId CreateTimer(int16_t portIndex, PortRoutine routine) {
    HostServiceRoutine service = hostService;
    if (service == nullptr) return kNoTimer;
    return static_cast<TimerId>(service(kServiceCreateTimer, static_cast<int32_t>(portIndex), routine));
}

void StartTimer(TimerId timer, int32_t periodMs) {
    HostServiceRoutine service = hostService;
    if (service != nullptr) service(kServiceStartTimer, static_cast<int32_t>(timer), periodMs);
}

void StopTimer(TimerId timer) {
    HostServiceRoutine service = hostService;
    if (service != nullptr) service(kServiceStopTimer, static_cast<int32_t>(timer));
}

void DeleteTimer(TimerId timer) {
    HostServiceRoutine service = hostService;
    if (service != nullptr) service(kServiceDeleteTimer, static_cast<int32_t>(timer));
}

uint32_t TimeStamp() {
    HostServiceRoutine service = hostService;
    if (service == nullptr) return 0;
    return static_cast<uint32_t>(service(kServiceTimeStamp));
}

uint32_t ElapsedSince(uint32_t stamp) {
    HostServiceRoutine service = hostService;
    if (service == nullptr) return 0;
    return static_cast<uint32_t>(service(kServiceElapsedSince, static_cast<int32_t>(0), stamp));
}

}  // namespace kaltry
