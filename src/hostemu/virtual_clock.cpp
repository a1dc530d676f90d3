#include "hostemu/virtual_clock.h"

#include <mutex>

namespace hostemu {
namespace {

struct Timer {
    bool exists;
    bool armed;
    int16_t portIndex;
    PortRoutine routine;
    uint8_t generation;
    uint64_t due;
    uint64_t order;  // start sequence, breaks ties between equal due times
    int32_t period;
    int starts;
    int fired;
};

// Ids are slot + kTimerLimit * generation, and stay below 32768.
static_assert(kTimerLimit * 256 <= 32768, "a timer id must fit a positive 16-bit value");

// Advance stops firing after this many routines in one call, so a routine that
// keeps restarting itself with period 0 cannot hang a test.
constexpr int kFiringsPerCall = 1000000;

std::mutex clockMutex;
Timer timers[kTimerLimit];
uint64_t now = 0;
uint64_t startSequence = 0;
int nextSlot = 0;
int creationsUntilRefusal = 0;
int refusalsLeft = 0;
int misuseCount = 0;
int firedCount = 0;

// The live timer behind an id, or null (counted as misuse). Mutex held.
Timer* Live(TimerId id) {
    if (id >= 0) {
        Timer& timer = timers[id % kTimerLimit];
        if (timer.exists && timer.generation == id / kTimerLimit) return &timer;
    }
    ++misuseCount;
    return nullptr;
}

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
    for (int step = 0; step < kTimerLimit; ++step) {
        int slot = (nextSlot + step) % kTimerLimit;
        Timer& timer = timers[slot];
        if (timer.exists) continue;
        nextSlot = (slot + 1) % kTimerLimit;
        uint8_t generation = static_cast<uint8_t>(timer.generation + 1);
        timer = Timer{};
        timer.exists = true;
        timer.portIndex = portIndex;
        timer.routine = routine;
        timer.generation = generation;
        return static_cast<TimerId>(slot + kTimerLimit * generation);
    }
    return -1;
}

void Start(TimerId id, int32_t periodMs) {
    std::lock_guard<std::mutex> hold(clockMutex);
    Timer* timer = Live(id);
    if (timer == nullptr) return;
    timer->armed = true;
    timer->period = periodMs;
    timer->due = now + (periodMs > 0 ? static_cast<uint64_t>(periodMs) : 0);
    timer->order = ++startSequence;
    ++timer->starts;
}

void Stop(TimerId id) {
    std::lock_guard<std::mutex> hold(clockMutex);
    if (Timer* timer = Live(id)) timer->armed = false;
}

void Delete(TimerId id) {
    std::lock_guard<std::mutex> hold(clockMutex);
    if (Timer* timer = Live(id)) {
        timer->exists = false;
        timer->armed = false;
    }
}

uint32_t Stamp() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return static_cast<uint32_t>(now);
}

uint32_t Elapsed(uint32_t stamp) { return Stamp() - stamp; }

const ServiceBackend backend = {"virtual clock", Create, Start, Stop, Delete, Stamp, Elapsed};

// The armed timer that falls due first, if it is due by limit. Mutex held.
Timer* EarliestBy(uint64_t limit) {
    Timer* earliest = nullptr;
    for (Timer& timer : timers) {
        if (!timer.armed || timer.due > limit) continue;
        if (earliest == nullptr || timer.due < earliest->due ||
            (timer.due == earliest->due && timer.order < earliest->order)) {
            earliest = &timer;
        }
    }
    return earliest;
}

// Fires the earliest timer due by limit, moving the clock to its due time.
bool FireOneBy(uint64_t limit) {
    PortRoutine routine = nullptr;
    int16_t port = 0;
    {
        std::lock_guard<std::mutex> hold(clockMutex);
        Timer* timer = EarliestBy(limit);
        if (timer == nullptr) return false;
        if (timer->due > now) now = timer->due;
        timer->armed = false;
        ++timer->fired;
        ++firedCount;
        routine = timer->routine;
        port = timer->portIndex;
    }
    if (routine != nullptr) routine(port);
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

bool NextDue(uint32_t* due) {
    std::lock_guard<std::mutex> hold(clockMutex);
    Timer* timer = EarliestBy(UINT64_MAX);
    if (timer == nullptr) return false;
    if (due != nullptr) *due = static_cast<uint32_t>(timer->due);
    return true;
}

void RefuseTimerCreation(int nth, int count) {
    std::lock_guard<std::mutex> hold(clockMutex);
    creationsUntilRefusal = nth > 0 ? nth : 0;
    refusalsLeft = nth > 0 && count > 1 ? count - 1 : 0;
}

bool TimerInfo(TimerId id, TimerState* state) {
    std::lock_guard<std::mutex> hold(clockMutex);
    if (id < 0) return false;
    const Timer& timer = timers[id % kTimerLimit];
    if (!timer.exists || timer.generation != id / kTimerLimit) return false;
    *state = TimerState{true,         timer.armed,  timer.portIndex, timer.routine,
                        static_cast<uint32_t>(timer.due), timer.period, timer.starts, timer.fired};
    return true;
}

int LiveTimerCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    int live = 0;
    for (const Timer& timer : timers) live += timer.exists ? 1 : 0;
    return live;
}

int ArmedTimerCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    int armed = 0;
    for (const Timer& timer : timers) armed += timer.armed ? 1 : 0;
    return armed;
}

int TimerMisuseCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return misuseCount;
}

int FiredCount() {
    std::lock_guard<std::mutex> hold(clockMutex);
    return firedCount;
}

void ResetVirtualClock() {
    std::lock_guard<std::mutex> hold(clockMutex);
    for (Timer& timer : timers) timer = Timer{};
    now = 0;
    startSequence = 0;
    nextSlot = 0;
    creationsUntilRefusal = 0;
    refusalsLeft = 0;
    misuseCount = 0;
    firedCount = 0;
}

}  // namespace hostemu
