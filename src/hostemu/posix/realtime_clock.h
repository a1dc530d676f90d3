// The real-time timer backend of a POSIX host: the interface of
// hostemu/realtime_clock.h, and an observer of each firing for
// measurements.
#pragma once

#include <cstdint>

#include "hostemu/host_service.h"
#include "hostemu/realtime_clock.h"

namespace hostemu {

// Told on the timer thread, just before each routine runs, how late it is
// (nanoseconds after its due time). For measurements; null for none.
struct TimerFiring {
    PortRoutine routine;
    int16_t portIndex;
    int64_t lateNs;
};
typedef void (*TimerFiringObserver)(const TimerFiring& firing, void* context);
void SetTimerFiringObserver(TimerFiringObserver observer, void* context);

}  // namespace hostemu
