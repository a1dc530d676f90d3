/*
 * Keeps a simulated time in `now` and runs timer routines only when a test asks for it. The
 * driver's calls arrive through the backend record and arm or disarm entries in the shared timer
 * table; Advance, FireNext and RunUntilIdle all go through FireOneBy, which takes one due timer,
 * moves the clock and runs its routine. One mutex guards the table, the clock and the counters. It
 * is released before a routine is called, because routines call back into Start, Stop and the
 * rest, which lock it again.
 */
#include "hostemu/virtual_clock.h"

#include <mutex>

namespace hostemu {
namespace {

// Advance stops firing after this many routines in one call, so a routine that
// keeps restarting itself with period 0 cannot hang a test.
constexpr int kFiringsPerCall = 1000000;

// Guarded by clockMutex. Due times are virtual milliseconds.
std::mutex clockMutex;
TimerTable table = [] {
    TimerTable empty;
    ClearTimerTable(&empty);
    return empty;
}();
uint64_t now = 0;
int creationsUntilRefusal = 0;
int refusalsLeft = 0;
int firedCount = 0;

// Called with clockMutex held. After RefuseTimerCreation(3, 2) the counters are 3 and 1: two
// creations pass, the third brings the first counter to 0 and is refused, the fourth uses up
// refusalsLeft, and the fifth passes.
bool RefuseThisCreation() {
    if (creationsUntilRefusal > 0) {
        if (--creationsUntilRefusal > 0) return false;
        return true;
    }
    if (refusalsLeft > 0) {
        --refusalsLeft;
        return true;
    }
    return false;
}

TimerId Create(int16_t portIndex, PortRoutine routine) {
    std::lock_guard<std::mutex> hold(clockMutex);
    if (RefuseThisCreation()) return -1;
    return CreateTableTimer(&table, portIndex, routine);
}

void Start(TimerId id, int32_t periodMs) {
    std::lock_guard<std::mutex> hold(clockMutex);
    // A negative period counts as 0 here, so the due time is never earlier than the current time.
    int64_t due = static_cast<int64_t>(now) + (periodMs > 0 ? periodMs : 0);
    StartTableTimer(&table, id, periodMs, due);
}

void Stop(TimerId id) {
    std::lock_guard<std::mutex> hold(clockMutex);
    StopTableTimer(&table, id);
}

void Delete(TimerId id) {
    std::lock_guard<std::mutex> hold(clockMutex);
    DeleteTableTimer(&table, id);
}

uint32_t Stamp() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return static_cast<uint32_t>(now);
}

// Unsigned subtraction stays right when the 32-bit stamp wraps: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t Elapsed(uint32_t stamp) { return Stamp() - stamp; }

const ServiceBackend backend = {"virtual clock", Create, Start, Stop, Delete, Stamp, Elapsed};

// Fires the earliest timer due by limit, moving the clock to its due time.
bool FireOneBy(uint64_t limit) {
    DueTimer due{};
    {
        std::lock_guard<std::mutex> hold(clockMutex);
        // Due times are signed, so the UINT64_MAX that stands for "no limit" is brought down to
        // INT64_MAX; a plain cast would make it negative.
        int64_t bound = limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit);
        if (!TakeDueTimer(&table, bound, &due)) return false;
        // A timer may be overdue, for instance when Advance stopped at its firing cap and then
        // moved the clock on; the clock must not run backwards for it.
        if (static_cast<uint64_t>(due.due) > now) now = static_cast<uint64_t>(due.due);
        ++firedCount;
    }
    if (due.routine != nullptr) due.routine(due.portIndex);
    return true;
}

}  // namespace

const ServiceBackend& VirtualClockBackend() { return backend; }

uint32_t Now() { return Stamp(); }

int Advance(uint32_t ms) {
    uint64_t target;
    {
        std::lock_guard<std::mutex> hold(clockMutex);
        target = now + ms;
    }
    int fired = 0;
    while (fired < kFiringsPerCall && FireOneBy(target)) ++fired;
    std::lock_guard<std::mutex> hold(clockMutex);
    // Covers the stretch after the last firing. A routine that called Advance itself may already
    // have moved the clock beyond the target, and then it stays there.
    if (now < target) now = target;
    return fired;
}

int FireDue() { return Advance(0); }

bool FireNext() { return FireOneBy(UINT64_MAX); }

int RunUntilIdle(int limit) {
    int fired = 0;
    while (fired < limit && FireOneBy(UINT64_MAX)) ++fired;
    return fired;
}

// Leaves the clock where it is, unlike FireOneBy. The routine and port index are copied under the
// lock, since the slot may be deleted or reused once it is released.
bool FireTimerNow(TimerId id) {
    PortRoutine routine = nullptr;
    int16_t portIndex = 0;
    {
        std::lock_guard<std::mutex> hold(clockMutex);
        TimerSlot* timer = LiveTableTimer(&table, id, false);
        if (timer == nullptr || !timer->armed) return false;
        StopTableTimer(&table, id);
        ++timer->fired;
        ++firedCount;
        routine = timer->routine;
        portIndex = timer->portIndex;
    }
    if (routine != nullptr) routine(portIndex);
    return true;
}

bool NextDue(uint32_t* due) {
    std::lock_guard<std::mutex> hold(clockMutex);
    const TimerSlot* timer = EarliestTableTimer(table);
    if (timer == nullptr) return false;
    if (due != nullptr) *due = static_cast<uint32_t>(timer->due);
    return true;
}

void RefuseTimerCreation(int nth, int count) {
    std::lock_guard<std::mutex> hold(clockMutex);
    creationsUntilRefusal = nth > 0 ? nth : 0;
    // The first refusal is counted by creationsUntilRefusal, so only the remaining count - 1 are
    // kept here.
    refusalsLeft = nth > 0 && count > 1 ? count - 1 : 0;
}

bool TimerInfo(TimerId id, TimerState* state) {
    std::lock_guard<std::mutex> hold(clockMutex);
    const TimerSlot* timer = FindTableTimer(table, id);
    if (timer == nullptr) return false;
    *state = TimerState{};
    state->exists = true;
    state->armed = timer->armed;
    state->portIndex = timer->portIndex;
    state->routine = timer->routine;
    state->due = static_cast<uint32_t>(timer->due);
    state->period = timer->period;
    state->starts = timer->starts;
    state->fired = timer->fired;
    return true;
}

int LiveTimerCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return table.live;
}

int ArmedTimerCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return table.armed;
}

int TimerMisuseCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return table.misuse;
}

int FiredCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return firedCount;
}

void ResetVirtualClock() {
    std::lock_guard<std::mutex> hold(clockMutex);
    ClearTimerTable(&table);
    now = 0;
    creationsUntilRefusal = 0;
    refusalsLeft = 0;
    firedCount = 0;
    SetRunningTimerStart(RunningTimerStart::kRestartPeriod);
}

}  // namespace hostemu
