// Wrappers around the host service routine handed over with request kind 0.
// While no routine is installed each wrapper does nothing and returns its
// default (-1 for CreateTimer, 0 for the time stamps).
#pragma once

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

TimerId CreateTimer(int16_t portIndex, PortRoutine routine);
// kTimerNotStarted: the host could not start the timer.
int32_t StartTimer(TimerId timer, int32_t periodMs);
void StopTimer(TimerId timer);
void DeleteTimer(TimerId timer);
uint32_t TimeStamp();
uint32_t ElapsedSince(uint32_t stamp);

}  // namespace kaltry
