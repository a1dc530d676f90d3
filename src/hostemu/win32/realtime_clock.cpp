#include "hostemu/realtime_clock.h"

#include <windows.h>

#include "hostemu/timer_table.h"

namespace hostemu {
namespace {

constexpr int64_t kNever = INT64_MAX;

// A waitable timer of this kind (Windows 10, version 1803, and later) ends
// a wait at its deadline; a wait's own time-out ends on the scheduler's
// tick, up to 15.6 ms late, which would hold a frame due after a gap of a
// few milliseconds for a whole tick. Where the system refuses it, the timer
// thread waits on its event's time-out alone.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Every field below is guarded by `guard`. Due times are milliseconds on
// the clock below.
struct State {
    SRWLOCK guard = SRWLOCK_INIT;
    CONDITION_VARIABLE routineDone = CONDITION_VARIABLE_INIT;
    TimerTable table;
    HANDLE wake = nullptr;     // auto-reset: the earliest deadline moved closer, or stop
    HANDLE thread = nullptr;   // the timer thread while it runs
    HANDLE precise = nullptr;  // the high-resolution waitable timer, when the system has one
    DWORD threadId = 0;
    bool stopping = false;
    // The deadline the timer thread sleeps towards (kNever: none), while it
    // sleeps and nobody has woken it yet; -1 while it is awake.
    int64_t sleepingUntil = -1;
    int firing = -1;  // slot whose routine runs now
    int holds = 0;    // while above 0 no routine starts (HoldTimers)
    int fired = 0;
    int wakes = 0;

    State() { ClearTimerTable(&table); }
};

State state;
LARGE_INTEGER frequency;
LARGE_INTEGER origin;
INIT_ONCE clockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartClock(PINIT_ONCE, PVOID, PVOID*) {
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&origin);
    return TRUE;
}

int64_t Milliseconds() {
    InitOnceExecuteOnce(&clockOnce, &StartClock, nullptr, nullptr);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return (count.QuadPart - origin.QuadPart) * 1000 / frequency.QuadPart;
}

struct Exclusive {
    Exclusive() { AcquireSRWLockExclusive(&state.guard); }
    ~Exclusive() { ReleaseSRWLockExclusive(&state.guard); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
};

// Guard held.
void WakeIfSooner(int64_t deadline) {
    if (state.sleepingUntil < 0 || deadline >= state.sleepingUntil) return;
    state.sleepingUntil = -1;
    SetEvent(state.wake);
}

// Sleeps until the event is set or waitMs have passed. Called on the timer
// thread, guard not held; state.precise is set before the thread starts.
void WaitUntilWokenOr(DWORD waitMs) {
    if (waitMs != INFINITE && state.precise != nullptr) {
        LARGE_INTEGER relative;
        relative.QuadPart = -static_cast<LONGLONG>(waitMs) * 10000;  // 100 ns units, negative: from now
        if (SetWaitableTimer(state.precise, &relative, 0, nullptr, nullptr, FALSE)) {
            HANDLE either[2] = {state.wake, state.precise};
            WaitForMultipleObjects(2, either, FALSE, INFINITE);
            return;
        }
    }
    WaitForSingleObject(state.wake, waitMs);
}

DWORD WINAPI TimerThread(LPVOID) {
    AcquireSRWLockExclusive(&state.guard);
    while (!state.stopping) {
        int64_t now = Milliseconds();
        DueTimer due{};
        if (state.holds == 0 && TakeDueTimer(&state.table, now, &due)) {
            state.firing = due.slot;
            ReleaseSRWLockExclusive(&state.guard);
            due.routine(due.portIndex);
            AcquireSRWLockExclusive(&state.guard);
            state.firing = -1;
            ++state.fired;
            WakeAllConditionVariable(&state.routineDone);
            continue;
        }
        const TimerSlot* earliest = state.holds == 0 ? EarliestTableTimer(state.table) : nullptr;
        DWORD wait = INFINITE;
        if (earliest != nullptr) wait = static_cast<DWORD>(earliest->due - now);
        state.sleepingUntil = earliest != nullptr ? earliest->due : kNever;
        ReleaseSRWLockExclusive(&state.guard);
        WaitUntilWokenOr(wait);
        AcquireSRWLockExclusive(&state.guard);
        state.sleepingUntil = -1;
        ++state.wakes;
    }
    ReleaseSRWLockExclusive(&state.guard);
    return 0;
}

// Guard held.
bool EnsureThread() {
    if (state.thread != nullptr) return true;
    if (state.wake == nullptr) state.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (state.wake == nullptr) return false;
    if (state.precise == nullptr) {
        state.precise =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    state.stopping = false;
    state.thread = CreateThread(nullptr, 0, &TimerThread, nullptr, 0, &state.threadId);
    return state.thread != nullptr;
}

TimerId Create(int16_t portIndex, PortRoutine routine) {
    Exclusive hold;
    if (routine == nullptr || !EnsureThread()) return -1;
    return CreateTableTimer(&state.table, portIndex, routine);
}

void Start(TimerId id, int32_t periodMs) {
    Exclusive hold;
    if (!StartTableTimer(&state.table, id, periodMs, Milliseconds() + (periodMs > 0 ? periodMs : 0))) return;
    WakeIfSooner(EarliestTableTimer(state.table)->due);
}

// Stopping or deleting never brings a deadline closer: the timer thread
// wakes at the one it sleeps towards and finds what is left.
void Stop(TimerId id) {
    Exclusive hold;
    StopTableTimer(&state.table, id);
}

void Delete(TimerId id) {
    Exclusive hold;
    int slot = -1;
    if (!DeleteTableTimer(&state.table, id, &slot)) return;
    // A routine of this timer that runs now on the timer thread finishes
    // before the deletion returns (unless the routine deletes its own timer).
    while (state.firing == slot && GetCurrentThreadId() != state.threadId) {
        SleepConditionVariableSRW(&state.routineDone, &state.guard, INFINITE, 0);
    }
}

uint32_t Stamp() { return static_cast<uint32_t>(Milliseconds()); }

uint32_t Elapsed(uint32_t stamp) { return Stamp() - stamp; }

const ServiceBackend realTimeBackend = {"real-time (Windows)", &Create, &Start, &Stop, &Delete, &Stamp, &Elapsed};

}  // namespace

const ServiceBackend& RealTimeClockBackend() { return realTimeBackend; }

void StopRealTimeClock() {
    HANDLE thread = nullptr;
    {
        Exclusive hold;
        DeleteAllTableTimers(&state.table);
        thread = state.thread;
        state.stopping = true;
        state.sleepingUntil = -1;
        if (state.wake != nullptr) SetEvent(state.wake);
    }
    if (thread != nullptr && GetCurrentThreadId() != state.threadId) WaitForSingleObject(thread, INFINITE);
    Exclusive hold;
    if (thread != nullptr) CloseHandle(thread);
    state.thread = nullptr;
    state.threadId = 0;
    state.stopping = false;
}

void HoldTimers() {
    Exclusive hold;
    ++state.holds;
    // A routine that runs now finishes first (unless this is its thread).
    while (state.firing >= 0 && GetCurrentThreadId() != state.threadId) {
        SleepConditionVariableSRW(&state.routineDone, &state.guard, INFINITE, 0);
    }
}

void ReleaseTimers() {
    Exclusive hold;
    if (state.holds > 0) --state.holds;
    // The timer thread sleeps without a deadline while held: wake it to look again.
    if (state.holds == 0 && state.wake != nullptr) {
        state.sleepingUntil = -1;
        SetEvent(state.wake);
    }
}

uint32_t RealTimeNow() { return Stamp(); }

int RealTimeFiredCount() {
    Exclusive hold;
    return state.fired;
}

int RealTimeWakeCount() {
    Exclusive hold;
    return state.wakes;
}

int RealTimeLiveTimerCount() {
    Exclusive hold;
    return state.table.live;
}

int RealTimeMisuseCount() {
    Exclusive hold;
    return state.table.misuse;
}

}  // namespace hostemu
