/*
 * Keeps timers in a fixed set of slots and orders the armed ones in a binary heap of slot numbers,
 * with the earliest at heap[0]. Creation hands out an id built from slot and generation; a start
 * puts the slot into the heap, and a stop, deletion or firing takes it out again. Due timers are
 * handed back to the caller, and no routine is run here. The table has no lock of its own, so
 * callers must serialise their use of it.
 */
#include "hostemu/timer_table.h"

#include <atomic>

namespace hostemu {
namespace {

// The largest id is the product minus 1, so it is at most 32767, and -1 stays free to mean
// failure.
static_assert(kTimerLimit * kTimerGenerations <= 32768, "a timer id must fit a positive 16-bit value");
static_assert(kTimerLimit <= INT16_MAX, "heap positions are 16-bit");

std::atomic<RunningTimerStart> runningStart{RunningTimerStart::kRestartPeriod};

// Equal deadlines fall back on the start sequence, so timers due together fire in the order they
// were started.
bool Earlier(const TimerSlot& a, const TimerSlot& b) { return a.due < b.due || (a.due == b.due && a.order < b.order); }

// Every move in the heap goes through here, because heapAt must always name the slot's own
// position for Disarm to find it.
void Place(TimerTable* table, int at, int16_t slot) {
    table->heap[at] = slot;
    table->slots[slot].heapAt = static_cast<int16_t>(at);
}

void SiftUp(TimerTable* table, int at) {
    int16_t moving = table->heap[at];
    while (at > 0) {
        // Position 5 has parent 2, whose parent is 0. Later parents shift down into the gap, and
        // the moving slot is written once, at the end.
        int parent = (at - 1) / 2;
        if (!Earlier(table->slots[moving], table->slots[table->heap[parent]])) break;
        Place(table, at, table->heap[parent]);
        at = parent;
    }
    Place(table, at, moving);
}

void SiftDown(TimerTable* table, int at) {
    int16_t moving = table->heap[at];
    for (;;) {
        int child = 2 * at + 1;
        if (child >= table->armed) break;
        // Takes the earlier of the two children (3 and 4 for position 1), so the one moved up is
        // not later than its sibling.
        if (child + 1 < table->armed &&
            Earlier(table->slots[table->heap[child + 1]], table->slots[table->heap[child]])) {
            ++child;
        }
        if (!Earlier(table->slots[table->heap[child]], table->slots[moving])) break;
        Place(table, at, table->heap[child]);
        at = child;
    }
    Place(table, at, moving);
}

void Disarm(TimerTable* table, TimerSlot* timer) {
    if (!timer->armed) return;
    int at = timer->heapAt;
    timer->armed = false;
    timer->heapAt = -1;
    --table->armed;
    // The count is already lowered, so it indexes the last entry. With 5 armed and position 1
    // removed, heap[4] fills the gap; if the removed one was last, there is no gap.
    if (at == table->armed) return;
    int16_t moved = table->heap[table->armed];
    Place(table, at, moved);
    // The moved entry may come from another branch and so belong either lower or higher; at most
    // one of the two sifts moves it.
    SiftDown(table, at);
    SiftUp(table, table->slots[moved].heapAt);
}

}  // namespace

void SetRunningTimerStart(RunningTimerStart rule) { runningStart.store(rule); }

RunningTimerStart RunningTimerStartRule() { return runningStart.load(); }

void ClearTimerTable(TimerTable* table) {
    *table = TimerTable{};
    // Position 0 is a real heap place, so -1 marks a timer outside the heap.
    for (TimerSlot& slot : table->slots) slot.heapAt = -1;
}

TimerId CreateTableTimer(TimerTable* table, int16_t portIndex, PortRoutine routine) {
    for (int step = 0; step < kTimerLimit; ++step) {
        // The search begins after the slot last given out, so a freed slot is not reused at once.
        int slot = (table->nextSlot + step) % kTimerLimit;
        TimerSlot& timer = table->slots[slot];
        if (timer.exists) continue;
        table->nextSlot = (slot + 1) % kTimerLimit;
        // Taken before the slot is cleared below. Slot 3 at generation 2 gives id 3 + 2 *
        // kTimerLimit, and dividing by kTimerLimit gives back 2, which tells an old id from the
        // slot's new timer.
        uint16_t generation = static_cast<uint16_t>((timer.generation + 1) % kTimerGenerations);
        timer = TimerSlot{};
        timer.exists = true;
        timer.portIndex = portIndex;
        timer.routine = routine;
        timer.generation = generation;
        timer.heapAt = -1;
        ++table->live;
        return static_cast<TimerId>(slot + kTimerLimit * generation);
    }
    return -1;
}

TimerSlot* LiveTableTimer(TimerTable* table, TimerId id, bool count) {
    if (id >= 0) {
        TimerSlot& timer = table->slots[SlotOfTimer(id)];
        if (timer.exists && timer.generation == id / kTimerLimit) return &timer;
    }
    if (count) ++table->misuse;
    return nullptr;
}

const TimerSlot* FindTableTimer(const TimerTable& table, TimerId id) {
    if (id < 0) return nullptr;
    const TimerSlot& timer = table.slots[SlotOfTimer(id)];
    return timer.exists && timer.generation == id / kTimerLimit ? &timer : nullptr;
}

bool StartTableTimer(TimerTable* table, TimerId id, int32_t period, int64_t due) {
    TimerSlot* timer = LiveTableTimer(table, id);
    if (timer == nullptr) return false;
    ++timer->starts;
    timer->period = period;
    // Under kKeepRunning the start is counted and the new period noted, but the deadline and its
    // order stay.
    if (timer->armed && RunningTimerStartRule() == RunningTimerStart::kKeepRunning) return true;
    timer->due = due;
    timer->order = ++table->startSequence;
    // A new deadline may be earlier or later than the old one, so both directions are tried, the
    // second from wherever the first left it.
    if (timer->armed) {
        SiftDown(table, timer->heapAt);
        SiftUp(table, timer->heapAt);
        return true;
    }
    timer->armed = true;
    Place(table, table->armed++, static_cast<int16_t>(SlotOfTimer(id)));
    SiftUp(table, timer->heapAt);
    return true;
}

bool StopTableTimer(TimerTable* table, TimerId id) {
    TimerSlot* timer = LiveTableTimer(table, id);
    if (timer == nullptr) return false;
    Disarm(table, timer);
    return true;
}

bool DeleteTableTimer(TimerTable* table, TimerId id, int* slot) {
    TimerSlot* timer = LiveTableTimer(table, id);
    if (timer == nullptr) return false;
    Disarm(table, timer);
    timer->exists = false;
    --table->live;
    if (slot != nullptr) *slot = SlotOfTimer(id);
    return true;
}

void DeleteAllTableTimers(TimerTable* table) {
    for (TimerSlot& timer : table->slots) {
        // Generations are kept, so ids from before do not match the next timer in the slot.
        timer.exists = false;
        timer.armed = false;
        timer.heapAt = -1;
    }
    table->armed = 0;
    table->live = 0;
}

const TimerSlot* EarliestTableTimer(const TimerTable& table) {
    return table.armed > 0 ? &table.slots[table.heap[0]] : nullptr;
}

bool TakeDueTimer(TimerTable* table, int64_t limit, DueTimer* due) {
    if (table->armed == 0) return false;
    int slot = table->heap[0];
    TimerSlot* timer = &table->slots[slot];
    // The limit is inclusive: a timer due at exactly limit is taken.
    if (timer->due > limit) return false;
    // Disarmed before the caller runs the routine, which makes it one-shot. Repeated calls until
    // false yield the due timers in order.
    Disarm(table, timer);
    ++timer->fired;
    *due = DueTimer{slot, timer->routine, timer->portIndex, timer->due};
    return true;
}

}  // namespace hostemu
