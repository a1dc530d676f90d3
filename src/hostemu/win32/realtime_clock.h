// The real-time timer backend of a Windows host.
//
// One timer thread, as the host's timer service has: it sleeps until the
// earliest armed timer falls due (a wait on an event with a time-out, woken
// whenever a timer is started, stopped or deleted) and runs each due
// routine with the port index its timer was created with, one at a time, on
// that thread. Timers are one-shot, as on the virtual clock: StartTimer on a
// running timer starts its period again from now, and a period of 0 or less
// makes it due at once. StopTimer disarms. DeleteTimer frees the timer; its
// routine never starts afterwards, and a DeleteTimer called on another
// thread while that routine runs waits until it has returned, so a driver
// library can be unloaded once its ports are closed.
//
// TimeStamp is milliseconds on the performance counter since the backend
// started; ElapsedSince(stamp) is now - stamp. Windows wakes a waiting
// thread on its scheduler tick, so a timer may fire up to one tick late.
// A fixed table of kRealTimeTimerLimit timers.
#pragma once

#include <cstdint>

#include "hostemu/host_service.h"

namespace hostemu {

constexpr int kRealTimeTimerLimit = 128;

// The backend record for SelectServiceBackend. The timer thread starts with
// the first timer created.
const ServiceBackend& RealTimeClockBackend();

// Deletes every timer and ends the timer thread (a later CreateTimer starts
// it again). Call it while no driver routine is being entered.
void StopRealTimeClock();

uint32_t RealTimeNow();
// Routines the timer thread has run.
int RealTimeFiredCount();
int RealTimeLiveTimerCount();

}  // namespace hostemu
