// The real-time timer backend of a POSIX host.
//
// One timer thread, as the host's timer service has. The timers live in a
// TimerTable (hostemu/timer_table.h), whose heap names the earliest armed
// one at once. The thread waits on a condition variable until that one
// falls due and runs each due routine with the port index its timer was
// created with, one at a time, on that thread. It is woken only when a
// start brings the earliest deadline closer than the one it sleeps towards
// (or a hold ends, or the clock stops): a stop or a deletion leaves it
// asleep, and it finds what is left when its deadline comes.
//
// Timers are one-shot, as on the virtual clock: StartTimer on a running
// timer starts its period again from now (or leaves it running, under
// RunningTimerStart::kKeepRunning), and a period of 0 or less makes it due
// at once. StopTimer disarms. DeleteTimer frees the timer: its
// routine never starts afterwards, and a DeleteTimer called on another
// thread while that routine runs waits until it has returned, so a port's
// record may be reused once its close has returned.
//
// TimeStamp is milliseconds on the monotonic clock since the backend first
// answered; ElapsedSince(stamp) is now - stamp. A fixed table of
// kRealTimeTimerLimit timers; a TimerId carries the slot and a generation,
// so an id used after its timer was deleted reaches no newer timer.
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
// it again). Call it once no port is open.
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

// Told on the timer thread, just before each routine runs, how late it is
// (nanoseconds after its due time). For measurements; null for none.
struct TimerFiring {
    PortRoutine routine;
    int16_t portIndex;
    int64_t lateNs;
};
typedef void (*TimerFiringObserver)(const TimerFiring& firing, void* context);
void SetTimerFiringObserver(TimerFiringObserver observer, void* context);

uint32_t RealTimeNow();
// Routines the timer thread has run.
int RealTimeFiredCount();
// Times the timer thread woke from a wait (deadline reached or woken).
int RealTimeWakeCount();
int RealTimeLiveTimerCount();
// Calls on ids that name no live timer.
int RealTimeMisuseCount();

}  // namespace hostemu
