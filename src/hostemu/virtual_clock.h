// The virtual clock: the timer backend for tests.
//
// Time stands still until a test moves it. Advance(ms) moves it forward and
// fires, on the test's thread, every timer that falls due on the way, in
// order of due time (timers due at the same time fire in the order they were
// started); each routine gets the port index its timer was created with and
// may start, stop, create or delete timers while it runs. TimeStamp is the
// virtual time in milliseconds; ElapsedSince(stamp) is now - stamp.
//
// Timers are one-shot. StartTimer on a timer that is already running starts
// its period again from now (the earlier expiry is dropped), or leaves it
// running under RunningTimerStart::kKeepRunning (hostemu/timer_table.h); a
// period of 0 or less makes it due at once (it fires at the next Advance,
// FireDue or FireNext). StopTimer disarms; DeleteTimer frees the timer, which
// never fires afterwards. The timers live in a TimerTable (hostemu/
// timer_table.h): an id used after its timer was deleted is recognised (and
// counted as misuse) rather than reaching a newer timer.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "hostemu/host_service.h"
#include "hostemu/timer_table.h"

namespace hostemu {

const ServiceBackend& VirtualClockBackend();

uint32_t Now();
// Moves the clock forward by ms, firing due timers; returns how many fired.
int Advance(uint32_t ms);
// Fires the timers due now; returns how many fired.
int FireDue();
// Moves the clock to the next due timer and fires it; false when none is armed.
bool FireNext();
// Fires timers in due order (moving the clock) until none is armed or limit
// routines have run; returns how many fired.
int RunUntilIdle(int limit);
// Fires that timer now, on the calling thread, whatever its due time, as
// the timer service would once it falls due: only a live, armed timer
// fires (it is disarmed first). Returns whether it fired. Another thread
// may do so while the test's own thread is inside the driver.
bool FireTimerNow(TimerId timer);
// Due time of the earliest armed timer.
bool NextDue(uint32_t* due);

// The nth CreateTimer call from now (1: the next one) answers -1; count
// further calls after it answer -1 too. nth 0 lifts the refusal.
void RefuseTimerCreation(int nth, int count = 1);

struct TimerState {
    bool exists;
    bool armed;
    int16_t portIndex;
    PortRoutine routine;
    uint32_t due;
    int32_t period;  // of the latest start
    int starts;      // kept-running starts included
    int fired;
};

bool TimerInfo(TimerId timer, TimerState* state);
int LiveTimerCount();   // created and not deleted
int ArmedTimerCount();
// Calls on ids that name no live timer (never created, or deleted).
int TimerMisuseCount();
// Routines fired so far.
int FiredCount();

// Also puts the StartTimer rule back to kRestartPeriod.
void ResetVirtualClock();

}  // namespace hostemu
