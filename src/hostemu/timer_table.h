// The timer table that every clock of the host emulation keeps: the
// virtual clock of the tests and the real-time clocks of the POSIX and
// Windows hosts.
//
// A fixed table of kTimerLimit timers. A TimerId is its slot plus
// kTimerLimit times the slot's generation, which moves on at each creation
// in that slot (ids stay positive 16-bit values), so an id used after its
// timer was deleted names no timer, not even a newer one in the same slot:
// such calls are counted as misuse and change nothing.
//
// The armed timers are kept in a binary heap ordered by due time, then by
// the order in which they were started, so the earliest is found at once
// and starting, stopping or firing a timer costs a few steps whatever the
// number of timers. Due times are in the clock's own unit (milliseconds on
// the virtual clock, finer on a real one); the table never reads a clock.
//
// What StartTimer does to a running timer is one process-wide rule, the
// same for every clock: restart its period from now (the default), or leave
// it running to its earlier expiry. A driver must behave the same under
// both; tests select the other one with SetRunningTimerStart.
//
// The table takes no lock: each clock calls these routines under its own.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace hostemu {

// Room for the three timers of 85 ports: every port the driver can have
// open, and many more closed from completions whose timers are still to be
// deleted when their thread leaves its port lock.
constexpr int kTimerLimit = 256;
constexpr int kTimerGenerations = 32768 / kTimerLimit;

enum class RunningTimerStart : uint8_t {
    kRestartPeriod,  // the earlier expiry is dropped; the period starts again
    kKeepRunning,    // the timer expires when it was going to
};

void SetRunningTimerStart(RunningTimerStart rule);
RunningTimerStart RunningTimerStartRule();

struct TimerSlot {
    bool exists;
    bool armed;
    int16_t portIndex;
    PortRoutine routine;
    uint16_t generation;
    int64_t due;
    uint64_t order;  // start sequence: breaks ties between equal due times
    int32_t period;  // asked for by the latest start
    int starts;      // StartTimer calls, kept-running ones included
    int fired;
    int16_t heapAt;  // position in the heap while armed, else -1
};

struct TimerTable {
    TimerSlot slots[kTimerLimit];
    int16_t heap[kTimerLimit];  // slots of the armed timers
    int armed;
    int live;
    int nextSlot;
    uint64_t startSequence;
    int misuse;
};

// Empties the table; generations start again.
void ClearTimerTable(TimerTable* table);

// A new timer in the next free slot (round the table), or -1 when full.
TimerId CreateTableTimer(TimerTable* table, int16_t portIndex, PortRoutine routine);

// The live timer behind an id, or null (counted as misuse when count is set).
TimerSlot* LiveTableTimer(TimerTable* table, TimerId id, bool count = true);
const TimerSlot* FindTableTimer(const TimerTable& table, TimerId id);

// Arms the timer to fall due at `due` (or, under kKeepRunning, leaves an
// armed one as it is). False for an id that names no live timer.
bool StartTableTimer(TimerTable* table, TimerId id, int32_t period, int64_t due);
bool StopTableTimer(TimerTable* table, TimerId id);
// Frees the timer; *slot (when given) is the slot it had.
bool DeleteTableTimer(TimerTable* table, TimerId id, int* slot = nullptr);
// Frees every timer (generations are kept).
void DeleteAllTableTimers(TimerTable* table);

// The armed timer that falls due first, or null.
const TimerSlot* EarliestTableTimer(const TimerTable& table);

struct DueTimer {
    int slot;
    PortRoutine routine;
    int16_t portIndex;
    int64_t due;
};

// Disarms the earliest timer if it is due by `limit` and tells what to run.
bool TakeDueTimer(TimerTable* table, int64_t limit, DueTimer* due);

inline int SlotOfTimer(TimerId id) { return id % kTimerLimit; }

}  // namespace hostemu
