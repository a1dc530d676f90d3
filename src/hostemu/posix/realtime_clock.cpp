#include "hostemu/posix/realtime_clock.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostemu/posix/thread_priority.h"
#include "hostemu/timer_table.h"

namespace hostemu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kNever = INT64_MAX;

// Due times are nanoseconds on the steady clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

Clock::time_point PointOf(int64_t ns) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// Every field is guarded by `guard`.
struct State {
    std::mutex guard;
    std::condition_variable wake;         // the earliest deadline moved closer, a hold ended, or stop
    std::condition_variable routineDone;  // a routine returned
    TimerTable table;
    std::thread thread;
    std::thread::id threadId;
    bool running = false;
    bool stopping = false;
    // The deadline the timer thread sleeps towards (kNever: none), while it
    // sleeps and nobody has woken it yet; -1 while it is awake.
    int64_t sleepingUntil = -1;
    int holds = 0;
    int firing = -1;  // slot whose routine runs now
    int fired = 0;
    int wakes = 0;
    TimerFiringObserver observer = nullptr;
    void* observerContext = nullptr;

    State() { ClearTimerTable(&table); }

    // Ends the thread at exit if the host did not.
    ~State() {
        {
            std::lock_guard<std::mutex> hold(guard);
            stopping = true;
            wake.notify_all();
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

State& Shared() {
    static State state;
    return state;
}

Clock::time_point Origin() {
    static const Clock::time_point origin = Clock::now();
    return origin;
}

// Wakes the timer thread when it sleeps towards a later deadline than the
// earliest one now, or must look again (a hold ended, stop). Guard held.
void WakeIfSooner(State& state, int64_t deadline) {
    if (state.sleepingUntil < 0 || deadline >= state.sleepingUntil || state.holds > 0) return;
    state.sleepingUntil = -1;
    state.wake.notify_one();
}

void WakeAlways(State& state) {
    state.sleepingUntil = -1;
    state.wake.notify_all();
}

void TimerThread() {
    pthread_setname_np(pthread_self(), "kaltry-timers");
    ApplyHostThreadPriority();
    // An ordinary thread's timed waits may end up to 50 us late so that the
    // kernel can gather expiries; the deadlines here are a port's, and
    // gathering them saves no wake (each wait has one deadline).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.guard);
    while (!state.stopping) {
        const TimerSlot* earliest = state.holds == 0 ? EarliestTableTimer(state.table) : nullptr;
        int64_t now = NowNs();
        DueTimer due{};
        if (earliest == nullptr || earliest->due > now) {
            state.sleepingUntil = earliest == nullptr ? kNever : earliest->due;
            if (earliest == nullptr) {
                state.wake.wait(hold);
            } else {
                state.wake.wait_until(hold, PointOf(earliest->due));
            }
            state.sleepingUntil = -1;
            ++state.wakes;
            continue;
        }
        TakeDueTimer(&state.table, now, &due);
        state.firing = due.slot;
        TimerFiringObserver observer = state.observer;
        void* context = state.observerContext;
        hold.unlock();
        if (observer != nullptr) observer(TimerFiring{due.routine, due.portIndex, now - due.due}, context);
        due.routine(due.portIndex);
        hold.lock();
        state.firing = -1;
        ++state.fired;
        state.routineDone.notify_all();
    }
}

// Guard held.
bool EnsureThread(State& state) {
    if (state.running) return true;
    state.stopping = false;
    try {
        state.thread = std::thread(&TimerThread);
    } catch (const std::system_error&) {
        return false;
    }
    state.threadId = state.thread.get_id();
    state.running = true;
    return true;
}

bool OnTimerThread(const State& state) { return state.running && std::this_thread::get_id() == state.threadId; }

TimerId Create(int16_t portIndex, PortRoutine routine) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    if (routine == nullptr || !EnsureThread(state)) return -1;
    return CreateTableTimer(&state.table, portIndex, routine);
}

void Start(TimerId id, int32_t periodMs) {
    State& state = Shared();
    int64_t due = NowNs() + static_cast<int64_t>(periodMs > 0 ? periodMs : 0) * 1000000;
    std::lock_guard<std::mutex> hold(state.guard);
    if (!StartTableTimer(&state.table, id, periodMs, due)) return;
    WakeIfSooner(state, EarliestTableTimer(state.table)->due);
}

// Stopping or deleting never brings a deadline closer: the timer thread
// wakes at the one it sleeps towards and finds what is left.
void Stop(TimerId id) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    StopTableTimer(&state.table, id);
}

void Delete(TimerId id) {
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.guard);
    int slot = -1;
    if (!DeleteTableTimer(&state.table, id, &slot)) return;
    // A routine of this timer that runs now finishes before the deletion
    // returns, unless it is the routine that deletes its own timer.
    if (OnTimerThread(state)) return;
    state.routineDone.wait(hold, [&] { return state.firing != slot; });
}

uint32_t Stamp() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Origin()).count());
}

uint32_t Elapsed(uint32_t stamp) { return Stamp() - stamp; }

const ServiceBackend realTimeBackend = {"real-time (POSIX)", &Create, &Start, &Stop, &Delete, &Stamp, &Elapsed};

}  // namespace

const ServiceBackend& RealTimeClockBackend() {
    Origin();
    return realTimeBackend;
}

void StopRealTimeClock() {
    State& state = Shared();
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(state.guard);
        DeleteAllTableTimers(&state.table);
        if (!state.running) return;
        if (OnTimerThread(state)) return;  // a routine cannot end its own thread
        state.stopping = true;
        thread = std::move(state.thread);
        WakeAlways(state);
    }
    thread.join();
    std::lock_guard<std::mutex> hold(state.guard);
    state.running = false;
    state.stopping = false;
    state.threadId = std::thread::id();
}

void HoldTimers() {
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.guard);
    ++state.holds;
    if (OnTimerThread(state)) return;
    state.routineDone.wait(hold, [&] { return state.firing < 0; });
}

void ReleaseTimers() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    if (state.holds > 0) --state.holds;
    if (state.holds == 0) WakeAlways(state);
}

void SetTimerFiringObserver(TimerFiringObserver observer, void* context) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    state.observer = observer;
    state.observerContext = context;
}

uint32_t RealTimeNow() { return Stamp(); }

int RealTimeFiredCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.fired;
}

int RealTimeWakeCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.wakes;
}

int RealTimeLiveTimerCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.table.live;
}

int RealTimeMisuseCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.table.misuse;
}

}  // namespace hostemu
