// The real-time timer backend of a POSIX host.
//
// One timer thread, as the host's timer service has. It waits on a
// condition variable until the earliest armed timer falls due (a wait with
// a deadline, woken whenever a timer is started, stopped or deleted) and
// runs each due routine with the port index its timer was created with, one
// at a time, on that thread.
//
// Timers are one-shot, as on the virtual clock: StartTimer on a running
// timer starts its period again from now, and a period of 0 or less makes
// it due at once. StopTimer disarms. DeleteTimer frees the timer: its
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

namespace hostemu {

constexpr int kRealTimeTimerLimit = 128;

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

uint32_t RealTimeNow();
// Routines the timer thread has run.
int RealTimeFiredCount();
int RealTimeLiveTimerCount();
// Calls on ids that name no live timer.
int RealTimeMisuseCount();

}  // namespace hostemu
