// Wrappers around the host service routine handed over with request kind 0.
// While no routine is installed each wrapper does nothing and returns its
// default (-1 for CreateTimer, 0 for the time stamps).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/records.h"

namespace kaltry {

enum HostServiceCode : int32_t {
    kServiceCreateTimer = KALTRY_SERVICE_CREATE_TIMER,
    kServiceStartTimer = KALTRY_SERVICE_START_TIMER,
    kServiceStopTimer = KALTRY_SERVICE_STOP_TIMER,
    kServiceDeleteTimer = KALTRY_SERVICE_DELETE_TIMER,
    kServiceTimeStamp = KALTRY_SERVICE_TIME_STAMP,
    kServiceElapsedSince = KALTRY_SERVICE_ELAPSED_SINCE,
};

constexpr TimerId kNoTimer = KALTRY_NO_TIMER;
// What StartTimer gives when the host could not start the timer.
constexpr int32_t kTimerNotStarted = -1;

// Kind 0. Safe while other threads call the routines below.
void InstallHostService(HostServiceRoutine routine);

// The installed routine; never null.
extern std::atomic<HostServiceRoutine> hostService;
inline HostServiceRoutine Service() { return hostService.load(std::memory_order_acquire); }

inline TimerId CreateTimer(int16_t portIndex, PortRoutine routine) {
    return static_cast<TimerId>(Service()(kServiceCreateTimer, static_cast<int32_t>(portIndex), routine));
}
// kTimerNotStarted: the host could not start the timer.
inline int32_t StartTimer(TimerId timer, int32_t periodMs) {
    return Service()(kServiceStartTimer, static_cast<int32_t>(timer), periodMs);
}
inline void StopTimer(TimerId timer) { Service()(kServiceStopTimer, static_cast<int32_t>(timer)); }
inline void DeleteTimer(TimerId timer) { Service()(kServiceDeleteTimer, static_cast<int32_t>(timer)); }
inline uint32_t TimeStamp() { return static_cast<uint32_t>(Service()(kServiceTimeStamp)); }
inline uint32_t ElapsedSince(uint32_t stamp) {
    return static_cast<uint32_t>(Service()(kServiceElapsedSince, static_cast<int32_t>(0), stamp));
}

}  // namespace kaltry
