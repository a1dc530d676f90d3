// The real-time timers of the system the host runs on: a timer thread on
// POSIX clocks or on Windows, with the same routines (RealTimeClockBackend,
// StopRealTimeClock, TimerHold, RealTimeNow, ...).
#pragma once

#if defined(_WIN32)
#include "hostemu/win32/realtime_clock.h"
#else
#include "hostemu/posix/realtime_clock.h"
#endif
