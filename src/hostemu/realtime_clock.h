// The real-time timer backend of the system the host runs on: one
// interface, implemented by hostemu/posix/realtime_clock.cpp (a timer
// thread on POSIX clocks) and hostemu/win32/realtime_clock.cpp (a timer
// thread on Windows).
//
// One timer thread, as the host's timer service has. The timers live in a
// TimerTable (hostemu/timer_table.h), whose heap names the earliest armed
// one at once. The thread sleeps until that one falls due (POSIX: a wait on
// a condition variable; Windows: a wait on an event with a time-out) and
// runs each due routine with the port index its timer was created with, one
// at a time, on that thread. It is woken only when a start brings the
// earliest deadline closer than the one it sleeps towards (or a hold ends,
// or the clock stops): a stop or a deletion leaves it asleep, and it finds
// what is left when its deadline comes. Windows ends a wait's time-out on
// its scheduler tick, so there the thread waits on a high-resolution
// waitable timer where the system has one (Windows 10, 1803 and later);
// elsewhere a timer may fire up to one tick late. A timer started for 0 ms
// wakes the thread at once on both systems.
//
// Timers are one-shot, as on the virtual clock: StartTimer on a running
// timer starts its period again from now (or leaves it running, under
// RunningTimerStart::kKeepRunning), and a period of 0 or less makes it due
// at once. StopTimer disarms. DeleteTimer frees the timer: its routine
// never starts afterwards, and a DeleteTimer called on another thread while
// that routine runs waits until it has returned, so a port's record may be
// reused once its close has returned, and a driver library unloaded once
// its ports are closed.
//
// TimeStamp is milliseconds since the backend first answered, on the
// monotonic clock (POSIX) or the performance counter (Windows);
// ElapsedSince(stamp) is now - stamp. A fixed table of kRealTimeTimerLimit
// timers; a TimerId carries the slot and a generation, so an id used after
// its timer was deleted reaches no newer timer.
//
// The POSIX clock also tells an observer of each firing:
// hostemu/posix/realtime_clock.h.
#pragma once

#include <cstdint>

#include "hostemu/host_service.h"
#include "hostemu/timer_table.h"

namespace hostemu {

constexpr int kRealTimeTimerLimit = kTimerLimit;

// The backend record for SelectServiceBackend. The timer thread starts with
// the first timer created.
const ServiceBackend& RealTimeClockBackend();

// Deletes every timer and ends the timer thread (a later CreateTimer starts
// it again). Call it once no port is open and no driver routine is being
// entered.
void StopRealTimeClock();

// While a hold is in force no routine starts; routines due meanwhile run
// when the last hold ends, in due order. HoldTimers returns once a routine
// that was running has returned (at once when called on the timer thread).
// A host uses it to hand several requests to the driver without a timer
// routine running between them, so that they meet in one frame.
void HoldTimers();
void ReleaseTimers();

struct TimerHold {
    TimerHold() { HoldTimers(); }
    ~TimerHold() { ReleaseTimers(); }
    TimerHold(const TimerHold&) = delete;
    TimerHold& operator=(const TimerHold&) = delete;
};

uint32_t RealTimeNow();
// Routines the timer thread has run.
int RealTimeFiredCount();
// Times the timer thread woke from a wait (deadline reached or woken).
int RealTimeWakeCount();
int RealTimeLiveTimerCount();
// Calls on ids that name no live timer.
int RealTimeMisuseCount();

}  // namespace hostemu
