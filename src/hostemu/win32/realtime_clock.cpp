#include "hostemu/win32/realtime_clock.h"

#include <windows.h>

namespace hostemu {
namespace {

struct Timer {
    bool exists;
    bool armed;
    int16_t portIndex;
    PortRoutine routine;
    uint16_t generation;
    int64_t due;  // milliseconds on the clock below
};

// Ids are slot + kRealTimeTimerLimit * generation, below 32768.
constexpr int kGenerations = 32768 / kRealTimeTimerLimit;

// Every field below is guarded by `guard`.
struct State {
    SRWLOCK guard = SRWLOCK_INIT;
    CONDITION_VARIABLE routineDone = CONDITION_VARIABLE_INIT;
    Timer timers[kRealTimeTimerLimit] = {};
    int nextSlot = 0;
    HANDLE wake = nullptr;    // auto-reset: the table changed
    HANDLE thread = nullptr;  // the timer thread while it runs
    DWORD threadId = 0;
    bool stopping = false;
    int firing = -1;  // slot whose routine runs now
    int fired = 0;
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

// The live timer behind an id, or null. Guard held.
Timer* Live(TimerId id, int* slot) {
    if (id < 0) return nullptr;
    *slot = id % kRealTimeTimerLimit;
    Timer& timer = state.timers[*slot];
    if (!timer.exists || timer.generation != id / kRealTimeTimerLimit) return nullptr;
    return &timer;
}

DWORD WINAPI TimerThread(LPVOID) {
    AcquireSRWLockExclusive(&state.guard);
    while (!state.stopping) {
        int64_t now = Milliseconds();
        int due = -1;
        for (int i = 0; i < kRealTimeTimerLimit; ++i) {
            const Timer& timer = state.timers[i];
            if (timer.exists && timer.armed && (due < 0 || timer.due < state.timers[due].due)) due = i;
        }
        if (due >= 0 && state.timers[due].due <= now) {
            Timer& timer = state.timers[due];
            timer.armed = false;
            state.firing = due;
            PortRoutine routine = timer.routine;
            int16_t portIndex = timer.portIndex;
            ReleaseSRWLockExclusive(&state.guard);
            routine(portIndex);
            AcquireSRWLockExclusive(&state.guard);
            state.firing = -1;
            ++state.fired;
            WakeAllConditionVariable(&state.routineDone);
            continue;
        }
        DWORD wait = INFINITE;
        if (due >= 0) wait = static_cast<DWORD>(state.timers[due].due - now);
        ReleaseSRWLockExclusive(&state.guard);
        WaitForSingleObject(state.wake, wait);
        AcquireSRWLockExclusive(&state.guard);
    }
    ReleaseSRWLockExclusive(&state.guard);
    return 0;
}

// Guard held.
bool EnsureThread() {
    if (state.thread != nullptr) return true;
    if (state.wake == nullptr) state.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (state.wake == nullptr) return false;
    state.stopping = false;
    state.thread = CreateThread(nullptr, 0, &TimerThread, nullptr, 0, &state.threadId);
    return state.thread != nullptr;
}

void Wake() { SetEvent(state.wake); }

TimerId Create(int16_t portIndex, PortRoutine routine) {
    Exclusive hold;
    if (routine == nullptr || !EnsureThread()) return -1;
    for (int step = 0; step < kRealTimeTimerLimit; ++step) {
        int slot = (state.nextSlot + step) % kRealTimeTimerLimit;
        Timer& timer = state.timers[slot];
        if (timer.exists) continue;
        state.nextSlot = (slot + 1) % kRealTimeTimerLimit;
        timer.exists = true;
        timer.armed = false;
        timer.portIndex = portIndex;
        timer.routine = routine;
        timer.generation = static_cast<uint16_t>((timer.generation + 1) % kGenerations);
        return static_cast<TimerId>(slot + kRealTimeTimerLimit * timer.generation);
    }
    return -1;
}

void Start(TimerId id, int32_t periodMs) {
    Exclusive hold;
    int slot = 0;
    Timer* timer = Live(id, &slot);
    if (timer == nullptr) return;
    timer->armed = true;
    timer->due = Milliseconds() + (periodMs > 0 ? periodMs : 0);
    Wake();
}

void Stop(TimerId id) {
    Exclusive hold;
    int slot = 0;
    Timer* timer = Live(id, &slot);
    if (timer == nullptr) return;
    timer->armed = false;
    Wake();
}

void Delete(TimerId id) {
    Exclusive hold;
    int slot = 0;
    Timer* timer = Live(id, &slot);
    if (timer == nullptr) return;
    timer->exists = false;
    timer->armed = false;
    Wake();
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
        for (Timer& timer : state.timers) {
            timer.exists = false;
            timer.armed = false;
        }
        thread = state.thread;
        state.stopping = true;
        if (state.wake != nullptr) Wake();
    }
    if (thread != nullptr && GetCurrentThreadId() != state.threadId) WaitForSingleObject(thread, INFINITE);
    Exclusive hold;
    if (thread != nullptr) CloseHandle(thread);
    state.thread = nullptr;
    state.threadId = 0;
    state.stopping = false;
}

uint32_t RealTimeNow() { return Stamp(); }

int RealTimeFiredCount() {
    Exclusive hold;
    return state.fired;
}

int RealTimeLiveTimerCount() {
    Exclusive hold;
    int live = 0;
    for (const Timer& timer : state.timers) live += timer.exists ? 1 : 0;
    return live;
}

}  // namespace hostemu
