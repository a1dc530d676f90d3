#include "hostemu/posix/realtime_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hostemu {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    bool exists;
    bool armed;
    int16_t portIndex;
    PortRoutine routine;
    uint16_t generation;
    Clock::time_point due;
    uint64_t order;  // start sequence: timers due at once fire in start order
};

// Ids are slot + kRealTimeTimerLimit * generation, below 32768.
constexpr int kGenerations = 32768 / kRealTimeTimerLimit;

// Every field is guarded by `guard`.
struct State {
    std::mutex guard;
    std::condition_variable wake;         // the table changed, or a hold ended
    std::condition_variable routineDone;  // a routine returned
    Timer timers[kRealTimeTimerLimit] = {};
    int nextSlot = 0;
    uint64_t startSequence = 0;
    std::thread thread;
    std::thread::id threadId;
    bool running = false;
    bool stopping = false;
    int holds = 0;
    int firing = -1;  // slot whose routine runs now
    int fired = 0;
    int misuse = 0;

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

// The live timer behind an id, or null (counted). Guard held.
Timer* Live(State& state, TimerId id, int* slot) {
    if (id >= 0) {
        *slot = id % kRealTimeTimerLimit;
        Timer& timer = state.timers[*slot];
        if (timer.exists && timer.generation == id / kRealTimeTimerLimit) return &timer;
    }
    ++state.misuse;
    return nullptr;
}

// The armed timer that falls due first, or -1. Guard held.
int Earliest(const State& state) {
    int earliest = -1;
    for (int i = 0; i < kRealTimeTimerLimit; ++i) {
        const Timer& timer = state.timers[i];
        if (!timer.exists || !timer.armed) continue;
        if (earliest < 0) {
            earliest = i;
            continue;
        }
        const Timer& best = state.timers[earliest];
        if (timer.due < best.due || (timer.due == best.due && timer.order < best.order)) earliest = i;
    }
    return earliest;
}

void TimerThread() {
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.guard);
    while (!state.stopping) {
        int due = state.holds == 0 ? Earliest(state) : -1;
        if (due < 0) {
            state.wake.wait(hold);
            continue;
        }
        Timer& timer = state.timers[due];
        if (timer.due > Clock::now()) {
            state.wake.wait_until(hold, timer.due);
            continue;
        }
        timer.armed = false;
        state.firing = due;
        PortRoutine routine = timer.routine;
        int16_t portIndex = timer.portIndex;
        hold.unlock();
        routine(portIndex);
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
    for (int step = 0; step < kRealTimeTimerLimit; ++step) {
        int slot = (state.nextSlot + step) % kRealTimeTimerLimit;
        Timer& timer = state.timers[slot];
        if (timer.exists) continue;
        state.nextSlot = (slot + 1) % kRealTimeTimerLimit;
        uint16_t generation = static_cast<uint16_t>((timer.generation + 1) % kGenerations);
        timer = Timer{};
        timer.exists = true;
        timer.portIndex = portIndex;
        timer.routine = routine;
        timer.generation = generation;
        return static_cast<TimerId>(slot + kRealTimeTimerLimit * generation);
    }
    return -1;
}

void Start(TimerId id, int32_t periodMs) {
    State& state = Shared();
    {
        std::lock_guard<std::mutex> hold(state.guard);
        int slot = 0;
        Timer* timer = Live(state, id, &slot);
        if (timer == nullptr) return;
        timer->armed = true;
        timer->due = Clock::now() + std::chrono::milliseconds(periodMs > 0 ? periodMs : 0);
        timer->order = ++state.startSequence;
        state.wake.notify_all();
    }
}

void Stop(TimerId id) {
    State& state = Shared();
    {
        std::lock_guard<std::mutex> hold(state.guard);
        int slot = 0;
        Timer* timer = Live(state, id, &slot);
        if (timer == nullptr) return;
        timer->armed = false;
        state.wake.notify_all();
    }
}

void Delete(TimerId id) {
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.guard);
    int slot = 0;
    Timer* timer = Live(state, id, &slot);
    if (timer == nullptr) return;
    timer->exists = false;
    timer->armed = false;
    state.wake.notify_all();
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
        for (Timer& timer : state.timers) {
            timer.exists = false;
            timer.armed = false;
        }
        if (!state.running) return;
        if (OnTimerThread(state)) return;  // a routine cannot end its own thread
        state.stopping = true;
        thread = std::move(state.thread);
        state.wake.notify_all();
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
    {
        std::lock_guard<std::mutex> hold(state.guard);
        if (state.holds > 0) --state.holds;
        state.wake.notify_all();
    }
}

uint32_t RealTimeNow() { return Stamp(); }

int RealTimeFiredCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.fired;
}

int RealTimeLiveTimerCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    int live = 0;
    for (const Timer& timer : state.timers) live += timer.exists ? 1 : 0;
    return live;
}

int RealTimeMisuseCount() {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.guard);
    return state.misuse;
}

}  // namespace hostemu
